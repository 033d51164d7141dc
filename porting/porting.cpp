/*
 * Makes the texts of an import: the statements that create, look for, empty and fill the
 * destination table, the checks on names, and the Italian lines shown to the user. The functions
 * work on their arguments and keep no state; CheckTableName alone reaches a server, through the
 * function it is given. Table and column names enter the create, delete and insert statements as
 * written, so they must have been checked beforehand, whereas values and the names looked up in
 * the catalog go through Literal.
 */
#include "porting/porting.h"

namespace porting {

namespace {

// Replaces the comma that ends the last line, as the definition and the insert statement
// list their items one per line with a comma after each.
void DropTrailingComma(std::vector<std::string>& lines)
{
    // The last character goes whatever it is, so the last line must end with a comma.
    if (!lines.empty() && !lines.back().empty())
        lines.back().pop_back();
}

void AppendLiteral(std::string& out, std::string_view text, bool doubleBackslashes)
{
    out.reserve(out.size() + text.size() + 2);
    out += '\'';
    for (char c : text) {
        // The quote is doubled in both dialects, the backslash when the server reads it as an
        // escape: L'Aquila becomes 'L''Aquila', and C:\dati becomes 'C:\\dati' with
        // doubleBackslashes.
        if (c == '\'' || (doubleBackslashes && c == '\\'))
            out += c;
        out += c;
    }
    out += '\'';
}

std::string Literal(std::string_view text, bool doubleBackslashes)
{
    std::string out;
    AppendLiteral(out, text, doubleBackslashes);
    return out;
}

bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

std::vector<std::string> PostgreSqlNameParts(std::string_view name)
{
    // Unquoted ASCII letters are folded because the catalog holds the folded name:
    // Vendite."Clienti" gives vendite and Clienti. Starting with one part keeps back() valid and
    // makes an empty name one empty part.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (quoted) {
            if (c != '"')
                parts.back() += c;
            else if (i + 1 < name.size() && name[i + 1] == '"')
                parts.back() += name[++i];
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '.') {
            parts.emplace_back();
        } else if (!IsBlank(c)) {
            parts.back()
                += IsAsciiLetter(static_cast<unsigned char>(c)) ? static_cast<char>(c | 0x20) : c;
        }
    }
    return parts;
}

Dialect DialectOf(std::string_view protocol)
{
    if (protocol == "postgresql" || protocol == "postgresql-7" || protocol == "postgresql-8")
        return Dialect::PostgreSQL;
    if (protocol == "mssql")
        return Dialect::MSSQL;
    return Dialect::None;
}

bool BeyondVarchar(Dialect dialect, long long size)
{
    // The largest length each server accepts in varchar(n). The limit itself still fits: on SQL
    // Server 8000 gives varchar(8000) and 8001 varchar(max).
    return size > (dialect == Dialect::MSSQL ? 8000 : 10485760);
}

std::string TextColumnType(Dialect dialect, long long size)
{
    if (BeyondVarchar(dialect, size))
        return dialect == Dialect::MSSQL ? "varchar(max)" : "text";
    return "varchar(" + std::to_string(size) + ")";
}

std::string LongTextLine(Dialect dialect, const std::vector<Column>& columns)
{
    std::string names;
    for (const Column& column : columns)
        if (column.Type.empty() && BeyondVarchar(dialect, column.Size))
            names += (names.empty() ? "" : ", ") + column.Name;
    if (names.empty() || dialect == Dialect::None)
        return {};
    // 2^40 is beyond both limits, so TextColumnType answers with the unlimited type's name,
    // varchar(max) or text.
    return "Colonne dichiarate " + TextColumnType(dialect, 1LL << 40)
        + ", senza limite di lunghezza, perché il file ha valori più lunghi di quanto varchar "
          "contiene: "
        + names;
}

std::vector<std::string> TableDefinition(
    Dialect dialect, std::string_view table, const std::vector<Column>& columns)
{
    std::vector<std::string> sql;
    if (dialect == Dialect::None)
        return sql;
    const bool postgres = dialect == Dialect::PostgreSQL;
    sql.emplace_back(postgres ? "-- POSTGRESQL" : "-- MSSQL");
    sql.push_back("CREATE TABLE " + std::string(table) + " (");
    sql.emplace_back(postgres ? "idkey serial primary key," : "idkey int IDENTITY(1,1),");
    for (const Column& column : columns)
        sql.push_back(column.Name + " "
            + (column.Type.empty() ? TextColumnType(dialect, column.Size) : column.Type)
            + ",");
    // PostgreSQL's key is declared on its own line, so the last item's comma has to go; on SQL
    // Server the PRIMARY KEY clause follows and needs that comma. With no columns the idkey line
    // is that last item.
    if (postgres)
        DropTrailingComma(sql);
    else
        sql.emplace_back("PRIMARY KEY (idkey)");
    sql.emplace_back(")");
    return sql;
}

std::string TableExistsQuery(Dialect dialect, std::string_view table, bool backslashesLiteral)
{
    switch (dialect) {
    case Dialect::PostgreSQL: {
        const std::vector<std::string> parts = PostgreSqlNameParts(table);
        const auto literal
            = [&](const std::string& text) { return Literal(text, !backslashesLiteral); };
        // The answer has three cases: 1 for an ordinary or partitioned table, 0 for another
        // relation such as a view or a sequence, and no row when no relation has the name.
        std::string sql = "SELECT CASE WHEN c.relkind IN ('r', 'p') THEN 1 ELSE 0 END "
                          "FROM pg_catalog.pg_class c";
        // No schema: the relation the search path finds first, as CREATE TABLE and INSERT
        // would; otherwise the relation of that schema (a database before it is the current one).
        if (parts.size() < 2)
            return sql + " WHERE c.relname = " + literal(parts.empty() ? "" : parts.back())
                + " AND pg_catalog.pg_table_is_visible(c.oid)";
        return sql + ", pg_catalog.pg_namespace n WHERE n.oid = c.relnamespace AND n.nspname = "
            + literal(parts[parts.size() - 2]) + " AND c.relname = " + literal(parts.back());
    }
    // For an unknown name OBJECT_ID is NULL and so is the property: one NULL instead of a missing
    // row. T-SQL has no backslash escapes, so backslashesLiteral plays no part.
    case Dialect::MSSQL:
        // OBJECT_ID reads the name (brackets, schema, default schema) as the server does.
        return "SELECT OBJECTPROPERTY(OBJECT_ID(N" + Literal(table, false) + "), 'IsUserTable')";
    case Dialect::None:
        break;
    }
    return {};
}

TableCheck CheckTableName(Dialect dialect, std::string_view table, bool backslashesLiteral,
    const std::function<std::optional<std::string>(const std::string&)>& scalar)
{
    if (dialect == Dialect::None)
        return {};
    const std::optional<std::string> answer
        = scalar(TableExistsQuery(dialect, table, backslashesLiteral));
    // No answer is read as a free name, so `scalar` has to give nullopt for a missing row and for
    // a NULL. Any text but "1" counts as another object's.
    if (!answer)
        return {};
    if (*answer == "1")
        return { NameHolder::Table, {} };
    return { NameHolder::OtherObject,
        "Sul server il nome " + Quoted(table)
            + " appartiene già a un oggetto che non è una tabella (una vista, una sequenza, un "
              "indice o altro): la tabella non può essere creata con questo nome. Scegliere un "
              "altro nome di tabella. Nessun dato è stato inviato." };
}

std::string Quoted(std::string_view text)
{
    // Meant for messages: backslashes stay single, so the result is no literal for a server that
    // treats them as escapes.
    return Literal(text, false);
}

std::string ShownValue(std::string_view value)
{
    constexpr std::size_t Longest = 40;
    std::size_t end = 0;
    // Counts characters by their UTF-8 lead bytes and stops at the start of the forty-first, so
    // that none is cut in half. Of 41 ASCII letters 40 are shown with the ellipsis; 40 are shown
    // whole.
    for (std::size_t kept = 0; end < value.size(); ++end)
        if ((static_cast<unsigned char>(value[end]) & 0xC0) != 0x80 && kept++ == Longest)
            break;
    if (end == value.size())
        return Quoted(value);
    return Quoted(std::string(value.substr(0, end)) + "…");
}

std::vector<std::string> Summary(const SummaryInput& input, const std::string& longText)
{
    std::vector<std::string> lines;
    lines.push_back("Connessione al server " + Quoted(input.Description));
    lines.push_back("Apertura del database " + Quoted(input.Database));
    if (input.Create)
        lines.push_back("Creazione della tabella di destinazione " + Quoted(input.Table)
            + " nel caso non esista già");
    if (input.Create && !longText.empty())
        lines.push_back(longText);
    if (input.Empty)
        lines.push_back("Svuotamento tabella destinazione " + Quoted(input.Table)
            + " se esiste già e contiene records");
    lines.push_back("Copia records dal file " + Quoted(input.SourcePath) + " alla tabella "
        + Quoted(input.Table));
    if (input.Bulk)
        lines.emplace_back("Caricamento rapido: tutti i records in una sola transazione, tutto o "
                           "niente");

    return lines;
}

bool IsPlainIdentifier(std::string_view name)
{
    if (name.empty())
        return false;
    // Bytes from 0x80 up count as letters, which admits UTF-8 names without decoding them; where
    // char is signed they would be negative without the cast. Digits, $ and # may follow but not
    // begin: anno1 passes, 1anno does not.
    const auto first = static_cast<unsigned char>(name.front());
    if (!IsAsciiLetter(first) && first != '_' && first < 0x80)
        return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool ok = IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '$'
            || c == '#' || c >= 0x80;
        if (!ok)
            return false;
    }
    return true;
}

void CheckColumnNames(const std::vector<std::string>& names)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!IsPlainIdentifier(names[i]))
            throw InvalidColumnName("Il nome della colonna " + std::to_string(i + 1) + " (\""
                + names[i]
                + "\") non è valido: sono ammessi lettere, cifre, _, $ e #, e il primo "
                  "carattere deve essere una lettera o _. Nessun dato è stato inviato.");
    }
}

namespace {

// The length of the name part at the start of `text`: a plain identifier, or a name in double
// quotes with every quote inside doubled; 0 when there is none.
std::size_t NamePartLength(std::string_view text)
{
    if (!text.empty() && text.front() == '"') {
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] == '\0')
                return 0;
            if (text[i] != '"')
                continue;
            // In "a""b".c the quotes at 2 and 3 are a pair and are passed over; the one at 5
            // closes the name and gives 6, both outer quotes counted. For "" the close comes at 1
            // and the result is 0.
            if (i + 1 < text.size() && text[i + 1] == '"') {
                ++i;
                continue;
            }
            return i > 1 ? i + 1 : 0;
        }
        return 0;
    }
    std::size_t length = 0;
    while (length < text.size() && text[length] != '.')
        ++length;
    return IsPlainIdentifier(text.substr(0, length)) ? length : 0;
}

} // namespace

bool IsTableName(std::string_view table)
{
    while (!table.empty() && IsBlank(table.front()))
        table.remove_prefix(1);
    while (!table.empty() && IsBlank(table.back()))
        table.remove_suffix(1);
    // Each turn takes one part, then wants the end or a dot. a.b.c uses up both turns and reaches
    // the false below, "a." fails on its empty second part, and a blank beside the dot of unquoted
    // names fails too.
    for (int part = 0; part < 2; ++part) {
        const std::size_t length = NamePartLength(table);
        if (length == 0)
            return false;
        table.remove_prefix(length);
        if (table.empty())
            return true;
        if (table.front() != '.')
            return false;
        table.remove_prefix(1);
    }
    return false;
}

void CheckDestinationName(std::string_view table)
{
    if (!IsTableName(table))
        throw InvalidTableName("Il nome della tabella di destinazione \"" + std::string(table)
            + "\" non è valido: scrivi un nome, oppure lo schema e il nome separati da un punto "
              "(per esempio vendite.clienti). Ogni nome è fatto di lettere, cifre, _, $ e # e "
              "comincia con una lettera o _, oppure è racchiuso tra virgolette doppie. Nessun "
              "dato è stato inviato.");
}

std::string DeleteStatement(std::string_view table)
{
    // There is no condition, so the statement empties the table. The name goes in as written and
    // must have passed CheckDestinationName.
    return "delete from " + std::string(table);
}

std::string ValueLiteral(std::string_view value, bool backslashesLiteral)
{
    return Literal(value, !backslashesLiteral);
}

std::vector<std::string> InsertStatement(std::string_view table,
    const std::vector<std::string>& columns, const std::vector<std::string>& values,
    bool backslashesLiteral)
{
    std::vector<std::string> sql;
    InsertStatementInto(sql, table, columns,
        std::vector<std::string_view>(values.begin(), values.end()), backslashesLiteral);
    return sql;
}

void InsertStatementInto(std::vector<std::string>& sql, std::string_view table,
    const std::vector<std::string>& columns, const std::vector<std::string_view>& values,
    bool backslashesLiteral, const std::vector<char>* nulls)
{
    // Four lines besides the items: the opening, the parenthesis after the columns, "values ( "
    // and the last parenthesis. Two columns and two values make 8.
    const std::size_t lines = columns.size() + values.size() + 4;
    // Resizing rather than clearing keeps the strings, and the capacity they have grown, for the
    // next record.
    if (sql.size() > lines)
        sql.resize(lines);
    while (sql.size() < lines)
        sql.emplace_back();
    std::size_t at = 0;
    const auto next = [&sql, &at]() -> std::string& {
        std::string& line = sql[at++];
        // Lines are emptied before the values are read, so `values` must not view text held in
        // sql.
        line.clear();
        return line;
    };
    next().append("insert into ").append(table).append(" ( ");
    for (const std::string& name : columns)
        next().append(name).append(",");
    // The line just written loses its comma. This needs at least one column, and below at least
    // one value, or the opening line would lose its blank instead.
    sql[at - 1].pop_back();
    next() = ")";
    next() = "values ( ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::string& line = next();
        // When given, nulls needs an entry for each value. NULL goes without quotes, whereas an
        // empty value that is not marked becomes ''.
        if (nulls && (*nulls)[i])
            line += "NULL";
        else
            AppendLiteral(line, values[i], !backslashesLiteral);
        line += ',';
    }
    sql[at - 1].pop_back();
    next() = ")";
}

std::string StatusText(long long sent, long long total)
{
    return "Importati " + std::to_string(sent) + " su " + std::to_string(total);
}

} // namespace porting
