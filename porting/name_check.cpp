/*
 * Compares the names an import would use with the limits and rules of the destination's server,
 * and puts what it finds into Italian messages. The small text functions split a dotted table name
 * and add or remove quotes; NameProblems builds on them, measuring names without their quotes and
 * comparing columns by the key the server would see. Nothing here connects to a server or keeps
 * state between calls.
 */
#include "porting/name_check.h"

#include "porting/column_names.h"

#include <map>

namespace porting {

namespace {

bool IsBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char LowerAscii(char c)
{
    // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). Bytes from 0x80 up pass unchanged, so a
    // UTF-8 name is not damaged, but 'È' and 'è' stay different.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

std::string Lower(std::string_view text)
{
    std::string lower;
    lower.reserve(text.size());
    for (const char c : text)
        lower += LowerAscii(c);
    return lower;
}

// The length of a name as the dialect's server counts it: bytes for PostgreSQL, UTF-16 units
// for SQL Server (a character beyond U+FFFF counts two).
std::size_t NameLength(std::string_view text, Dialect dialect)
{
    if (dialect != Dialect::MSSQL)
        return text.size();
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a UTF-8 character and add nothing. A lead byte from
        // 0xF0 up starts a four-byte character, which takes a surrogate pair: "è" is two bytes and
        // one unit, a four-byte emoji two units.
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string ServerName(Dialect dialect)
{
    return dialect == Dialect::MSSQL ? "SQL Server" : "PostgreSQL";
}

// How the server tells column names apart: PostgreSQL folds unquoted ones to lower case and
// keeps quoted ones as written; SQL Server's usual collations ignore case.
std::string ColumnKey(std::string_view name, Dialect dialect)
{
    // On PostgreSQL Codice and "codice" give the same key, codice, while "Codice" gives another;
    // on SQL Server all three meet.
    if (IsQuotedName(name))
        return dialect == Dialect::MSSQL ? Lower(UnquotedName(name)) : UnquotedName(name);
    return Lower(name);
}

std::string TooLong(std::string_view what, std::string_view text, Dialect dialect)
{
    const std::size_t length = NameLength(text, dialect);
    // NameLimit is 0 for Dialect::None, which would make any non-empty name too long, so
    // NameProblems turns that dialect away first. A name exactly at the limit passes and gives the
    // empty string.
    if (length <= NameLimit(dialect))
        return {};
    const bool bytes = dialect != Dialect::MSSQL;
    return "Il nome " + std::string(what) + " \"" + std::string(text) + "\" è lungo "
        + std::to_string(length) + (bytes ? " byte" : " caratteri") + ": " + ServerName(dialect)
        + " tiene al massimo " + std::to_string(NameLimit(dialect))
        + (bytes ? " byte (i nomi più lunghi li tronca, e due nomi uguali nei primi "
                    + std::to_string(NameLimit(dialect)) + " byte diventano lo stesso)"
                 : " caratteri")
        + ". Scegli un nome più corto. Nessun dato è stato inviato.";
}

} // namespace

std::vector<NamePart> TableNameParts(std::string_view table)
{
    // There is one part from the start, so back() is valid and an empty name gives one empty part.
    // A dot inside quotes belongs to the text: vendite."a.b" gives vendite and a.b, the second
    // marked as quoted.
    std::vector<NamePart> parts(1);
    bool quoted = false;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const char c = table[i];
        if (quoted) {
            if (c != '"')
                parts.back().Text += c;
            else if (i + 1 < table.size() && table[i + 1] == '"')
                parts.back().Text += table[++i];
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
            parts.back().Quoted = true;
        } else if (c == '.') {
            parts.emplace_back();
        } else if (!IsBlankByte(c)) {
            parts.back().Text += c;
        }
    }
    return parts;
}

bool IsQuotedName(std::string_view name)
{
    if (name.size() < 3 || (name.front() != '"' && name.front() != '['))
        return false;
    const char close = name.front() == '[' ? ']' : '"';
    if (name.back() != close)
        return false;
    const std::string_view inside = name.substr(1, name.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (inside[i] == '\0')
            return false;
        // A closing quote inside must be followed by its double, which ++i consumes. The bounds
        // test comes first so that nothing is read past the end: "a""b" is accepted, "a"b" is not.
        if (inside[i] == close && (i + 1 >= inside.size() || inside[++i] != close))
            return false;
    }
    return true;
}

std::string UnquotedName(std::string_view name)
{
    if (!IsQuotedName(name))
        return std::string(name);
    const char close = name.front() == '[' ? ']' : '"';
    std::string text;
    const std::string_view inside = name.substr(1, name.size() - 2);
    for (std::size_t i = 0; i < inside.size(); ++i) {
        text += inside[i];
        // Of a doubled quote the first was copied and the second is skipped; IsQuotedName has
        // ensured that it is there.
        if (inside[i] == close)
            ++i;
    }
    return text;
}

std::string QuotedName(std::string_view text)
{
    std::string name = "\"";
    for (const char c : text) {
        name += c;
        if (c == '"')
            name += '"';
    }
    return name + '"';
}

bool IsColumnName(std::string_view name)
{
    return IsPlainIdentifier(name) || IsQuotedName(name);
}

bool IsColumnType(std::string_view type)
{
    // Empty text and text of blanks alone both give npos here; the loop below would accept them.
    if (type.find_first_not_of(' ') == std::string_view::npos)
        return false;
    // The test is on characters alone: quotes, semicolons and hyphens are refused, while whether
    // the type exists is left to the server.
    for (const char c : type)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                || c == ' ' || c == '(' || c == ')' || c == ','))
            return false;
    return true;
}

std::size_t NameLimit(Dialect dialect)
{
    switch (dialect) {
    case Dialect::PostgreSQL:
        return 63;
    case Dialect::MSSQL:
        return 128;
    case Dialect::None:
        break;
    }
    return 0;
}

std::size_t ColumnLimit(Dialect dialect)
{
    switch (dialect) {
    case Dialect::PostgreSQL:
        return 1600;
    case Dialect::MSSQL:
        return 1024;
    case Dialect::None:
        break;
    }
    return 0;
}

std::vector<std::string> NameProblems(Dialect dialect, std::string_view table,
    const std::vector<ImportColumn>& columns, const std::vector<std::string>& fieldNames,
    bool create)
{
    std::vector<std::string> problems;
    if (dialect == Dialect::None)
        return problems;
    const auto add = [&](std::string problem) {
        if (!problem.empty())
            problems.push_back(std::move(problem));
    };
    const std::vector<NamePart> parts = TableNameParts(table);
    for (std::size_t i = 0; i < parts.size(); ++i)
        add(TooLong(
            i + 1 < parts.size() ? "dello schema" : "della tabella", parts[i].Text, dialect));
    // PostgreSQL takes any word after a schema's dot; SQL Server takes none unquoted.
    if (!parts.empty() && !parts.back().Quoted && (parts.size() == 1 || dialect == Dialect::MSSQL)
        && IsReservedWord(parts.back().Text, dialect))
        add("\"" + parts.back().Text + "\" è una parola riservata di " + ServerName(dialect)
            + " e non può essere il nome della tabella: scegli un altro nome, oppure scrivilo tra "
              "virgolette doppie (\""
            + parts.back().Text + "\"). Nessun dato è stato inviato.");

    const auto fileName = [&](const ImportColumn& column) {
        // A negative Field becomes a huge index in the cast, so it fails the bounds test and the
        // column's own name is shown instead.
        const auto field = static_cast<std::size_t>(column.Field);
        return "\"" + (field < fieldNames.size() ? fieldNames[field] : column.Name) + "\"";
    };
    std::map<std::string, const ImportColumn*> seen;
    for (const ImportColumn& column : columns) {
        add(TooLong("di colonna", UnquotedName(column.Name), dialect));
        if (!IsQuotedName(column.Name) && IsReservedWord(column.Name, dialect))
            add("\"" + column.Name + "\", nome per la colonna del file " + fileName(column)
                + ", è una parola riservata di " + ServerName(dialect)
                + " e non può essere il nome di una colonna: scegline un altro. Nessun dato è "
                  "stato inviato.");
        const std::string key = ColumnKey(column.Name, dialect);
        // The key is added to a new table, so a column named idkey passes without `create`. An
        // unquoted IdKey matches as well, being folded by ColumnKey.
        if (create && key == KeyColumnName)
            add("La colonna del file " + fileName(column) + " andrebbe nella colonna \""
                + std::string(KeyColumnName)
                + "\", che è la chiave aggiunta alla nuova tabella: scegli un altro nome. Nessun "
                  "dato è stato inviato.");
        // emplace leaves the first column in place when the key is taken, so a third column of the
        // same name is also reported against the first. The pointers stay valid because columns
        // does not change during the loop.
        const auto [first, added] = seen.emplace(key, &column);
        if (!added)
            add("Le colonne del file " + fileName(*first->second) + " e " + fileName(column)
                + " andrebbero entrambe nella colonna \"" + UnquotedName(column.Name)
                + "\" della tabella: ogni colonna della tabella ne riceve una sola. Scegli "
                  "un'altra colonna per una delle due, o escludila. Nessun dato è stato "
                  "inviato.");
    }
    // The added key takes a place: on PostgreSQL 1600 columns pass for an existing table, but with
    // `create` they make 1601 and are reported.
    const std::size_t count = columns.size() + (create ? 1 : 0);
    if (count > ColumnLimit(dialect))
        add("L'import ha " + std::to_string(count) + " colonne"
            + (create ? " (compresa la chiave " + std::string(KeyColumnName) + ")" : "") + ": "
            + ServerName(dialect) + " ne ammette al massimo " + std::to_string(ColumnLimit(dialect))
            + " in una tabella. Escludi le colonne che non servono. Nessun dato è stato inviato.");
    return problems;
}

} // namespace porting
