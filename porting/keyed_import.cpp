/*
 * Plans and writes the SQL of an import that updates or skips rows already in the table, matching
 * them by key columns. PlanKeys comes first: it resolves the key to column positions and decides
 * from the catalog which form of SQL the server can take, and the later functions build on its
 * plan. Records then go either one statement each, answered through KeyedAnswer, or through a
 * staging table moved in one step, whose counts MoveCounts reads. ReadTableContents uses the same
 * staging table to count the keys already present, and DuplicateKeyProblems looks for keys
 * repeated within the file.
 */
#include "porting/keyed_import.h"

#include "db/db_bulk_load.h"
#include "db/db_connection.h"
#include "porting/destination_check.h"
#include "porting/name_check.h"
#include "porting/repeated_keys.h"
#include "porting/value_conversion.h"
#include "table/csv_dataset.h"

#include <algorithm>

namespace porting {

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Whether two names (either may be a stored name in quotes) name one column, ASCII letters
// compared without case: a key given as codice finds the column "Codice".
bool SameName(std::string_view a, std::string_view b)
{
    return Lower(UnquotedName(a)) == Lower(UnquotedName(b));
}

// Yields at least one part, even for an empty text, which is why ParseUniqueKeys may take the
// first line without a check. Empty parts between two separators are kept.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// The prefix goes before each name: a and b with "s." give "s.a, s.b".
std::string Join(const std::vector<std::string>& names, std::string_view prefix = {},
    std::string_view separator = ", ")
{
    std::string out;
    for (const std::string& name : names)
        out.append(out.empty() ? "" : separator).append(prefix).append(name);
    return out;
}

std::vector<std::string> KeyNames(const KeyPlan& plan)
{
    std::vector<std::string> names;
    for (const std::size_t i : plan.Key)
        names.push_back(plan.Columns[i]);
    return names;
}

std::vector<std::string> OtherNames(const KeyPlan& plan)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < plan.Columns.size(); ++i)
        if (std::find(plan.Key.begin(), plan.Key.end(), i) == plan.Key.end())
            names.push_back(plan.Columns[i]);
    return names;
}

// "d.a = s.a AND d.b = s.b"
std::string JoinCondition(const std::vector<std::string>& key)
{
    std::string out;
    for (const std::string& name : key)
        out.append(out.empty() ? "" : " AND ")
            .append("d.")
            .append(name)
            .append(" = s.")
            .append(name);
    return out;
}

std::string Count(long long n)
{
    return std::to_string(n);
}

// A converted number as one text whatever its zeros ("-007.50" and "-7.5"); other kinds as
// they are.
std::string_view NumberKey(TValueKind kind, std::string& converted)
{
    if (kind != TValueKind::Integer && kind != TValueKind::Decimal)
        return converted;
    std::string_view digits = converted;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    // Zeros at the end mean nothing only after a decimal point; without this test 100 would become
    // 1.
    if (digits.find('.') != std::string_view::npos) {
        while (digits.back() == '0')
            digits.remove_suffix(1);
        if (digits.back() == '.')
            digits.remove_suffix(1);
    }
    // Stops at the last digit and at a zero before the point, so "000" becomes "0" and "0.5" stays
    // as it is. For "-007.50" the steps give "007.50", "007.5", "7.5" and, with the sign back,
    // "-7.5".
    while (digits.size() > 1 && digits.front() == '0' && digits[1] != '.')
        digits.remove_prefix(1);
    // A zero loses its sign, so that "-0.00" and "0" are the same key.
    std::string key
        = (negative && digits != "0" && !digits.empty() ? "-" : "") + std::string(digits);
    converted = std::move(key);
    return converted;
}

} // namespace

// Compares with what TableModeName writes, so each name is spelled in one place. A new mode must
// be added to this list too, or its name will not be recognised.
std::optional<TableMode> TableModeFromName(std::string_view name)
{
    for (const TableMode mode :
        { TableMode::Append, TableMode::Empty, TableMode::Upsert, TableMode::OnlyNew })
        if (TableModeName(mode) == name)
            return mode;
    return std::nullopt;
}

std::string TableModeName(TableMode mode)
{
    switch (mode) {
    case TableMode::Append:
        return "append";
    case TableMode::Empty:
        return "empty";
    case TableMode::Upsert:
        return "upsert";
    case TableMode::OnlyNew:
        return "new";
    }
    return {};
}

std::string TableModeCaption(TableMode mode)
{
    switch (mode) {
    case TableMode::Append:
        return "Aggiungi";
    case TableMode::Empty:
        return "Svuota e importa";
    case TableMode::Upsert:
        return "Aggiorna o aggiungi";
    case TableMode::OnlyNew:
        return "Aggiungi solo i nuovi";
    }
    return {};
}

// Both queries answer with a single text: a first line with the server's version number (0 on SQL
// Server), then one line for each unique index, 'p' or 'u' followed by its columns, each after a
// tab. Partial indexes and indexes on expressions are left out on PostgreSQL, because they do not
// make the plain columns unique over the whole table.
std::string UniqueKeysQuery(Dialect dialect, std::string_view table, bool backslashesLiteral)
{
    switch (dialect) {
    case Dialect::PostgreSQL:
        // The name resolved as the server resolves it in a statement (search path, quotes).
        return "SELECT pg_catalog.current_setting('server_version_num') || chr(10) || "
               "pg_catalog.array_to_string(ARRAY(SELECT CASE WHEN i.indisprimary THEN 'p' ELSE "
               "'u' END || chr(9) || pg_catalog.array_to_string(ARRAY(SELECT a.attname FROM "
               "pg_catalog.pg_attribute a WHERE a.attrelid = i.indrelid AND a.attnum = ANY "
               "(i.indkey) ORDER BY a.attnum), chr(9)) FROM pg_catalog.pg_index i WHERE "
               "i.indrelid = CAST("
            + ValueLiteral(table, backslashesLiteral)
            + " AS pg_catalog.regclass) AND i.indisunique AND i.indpred IS NULL AND "
              "i.indexprs IS NULL ORDER BY i.indisprimary DESC, i.indexrelid), chr(10))";
    case Dialect::MSSQL: {
        // SQL Server 2000's catalog: sysindexes, its key columns one by one.
        std::string columns;
        // INDEX_COL gives NULL past the last key column, and ISNULL turns that into nothing;
        // sixteen is the most key columns an index of that server can have. Without ISNULL one
        // NULL would wipe out the whole concatenated line.
        for (int n = 1; n <= 16; ++n)
            columns += " + ISNULL(NCHAR(9) + INDEX_COL(N" + Quoted(table) + ", i.indid, "
                + std::to_string(n) + "), N'')";
        // The variable gathers the lines row by row, starting from "0" at the first index. The
        // last ISNULL answers "0" alone when the table has no unique index, so the reader still
        // finds its first line.
        return "DECLARE @k nvarchar(4000) SELECT @k = ISNULL(@k, N'0') + NCHAR(10) + CASE WHEN "
               "(i.status & 2048) <> 0 THEN N'p' ELSE N'u' END"
            + columns + " FROM sysindexes i WHERE i.id = OBJECT_ID(N" + Quoted(table)
            + ") AND i.indid BETWEEN 1 AND 254 AND INDEXPROPERTY(i.id, i.name, 'IsUnique') = 1 "
              "AND INDEXPROPERTY(i.id, i.name, 'IsStatistics') = 0 ORDER BY i.indid SELECT "
              "ISNULL(@k, N'0')";
    }
    case Dialect::None:
        break;
    }
    return {};
}

// From "90500", "p<tab>id" and "u<tab>codice<tab>anno" on three lines come the version 90500, a
// primary key on id and a unique key on codice and anno. A line without a known mark or without
// columns is dropped.
KeyCatalog ParseUniqueKeys(Dialect dialect, std::string_view answer)
{
    KeyCatalog catalog;
    const std::vector<std::string_view> lines = Split(answer, '\n');
    if (dialect == Dialect::PostgreSQL)
        catalog.ServerVersion = std::atoi(std::string(lines.front()).c_str());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string_view> fields = Split(lines[i], '\t');
        if (fields.size() < 2 || (fields[0] != "p" && fields[0] != "u"))
            continue;
        UniqueKey key;
        key.Primary = fields[0] == "p";
        for (std::size_t f = 1; f < fields.size(); ++f)
            if (!fields[f].empty())
                key.Columns.emplace_back(fields[f]);
        if (!key.Columns.empty())
            catalog.Keys.push_back(std::move(key));
    }
    // The primary key goes to the front and the others keep their order, since ProposedKey takes
    // the first key that fits.
    std::stable_partition(
        catalog.Keys.begin(), catalog.Keys.end(), [](const UniqueKey& key) { return key.Primary; });
    return catalog;
}

KeyCatalog ReadUniqueKeys(TDbConnection& connection, std::string_view table)
{
    const std::optional<std::string> answer = CatalogAnswer(connection, table, UniqueKeysQuery);
    // Without an answer the catalog is empty, so PlanKeys finds nothing unique and
    // NoUniqueKeyWarning speaks up for a keyed mode.
    if (!answer)
        return {};
    return ParseUniqueKeys(DialectOf(connection.Protocol()), *answer);
}

// Proposes the first key whose columns are all being imported, spelled as the import spells them.
// One missing column ends the inner loop early, and the shorter list then fails the size test; no
// key that fits gives an empty list.
std::vector<std::string> ProposedKey(
    const KeyCatalog& catalog, const std::vector<ImportColumn>& columns, Dialect dialect)
{
    (void)dialect;
    for (const UniqueKey& key : catalog.Keys) {
        std::vector<std::string> names;
        for (const std::string& name : key.Columns) {
            const auto column = std::find_if(columns.begin(), columns.end(),
                [&](const ImportColumn& c) { return SameName(c.Name, name); });
            if (column == columns.end())
                break;
            names.push_back(column->Name);
        }
        if (names.size() == key.Columns.size())
            return names;
    }
    return {};
}

KeyPlanResult PlanKeys(Dialect dialect, TableMode mode, std::string_view table,
    const std::vector<ImportColumn>& columns, const std::vector<std::string>& key,
    const KeyCatalog& catalog)
{
    KeyPlanResult result;
    KeyPlan& plan = result.Plan;
    plan.Server = dialect;
    plan.Mode = mode;
    plan.Table = table;
    // Filled for the unkeyed modes too. The order is that of the import's columns, and Key holds
    // positions in this list, so columns, values and null marks passed along with the plan must
    // follow the same order.
    for (const ImportColumn& column : columns)
        plan.Columns.push_back(column.Name);
    if (!IsKeyed(mode))
        return result;
    if (key.empty()) {
        result.Problem = "La modalità \"" + TableModeCaption(mode)
            + "\" ha bisogno di una chiave: scegli le colonne che identificano una riga "
              "(\"Chiave\" nella pagina Destinazione, --key sulla riga di comando).";
        return result;
    }
    for (const std::string& name : key) {
        const auto found = std::find_if(plan.Columns.begin(), plan.Columns.end(),
            [&](const std::string& c) { return SameName(c, name); });
        if (found == plan.Columns.end()) {
            result.Problem = "La colonna \"" + name
                + "\" della chiave non è tra le colonne importate: la chiave deve essere fatta "
                  "di colonne che il file riempie.";
            return result;
        }
        // A column named twice, perhaps in different case, counts once. The size comparison with
        // the unique index below relies on it.
        const auto index = std::size_t(found - plan.Columns.begin());
        if (std::find(plan.Key.begin(), plan.Key.end(), index) == plan.Key.end())
            plan.Key.push_back(index);
    }
    const std::vector<std::string> names = KeyNames(plan);
    const auto inKey = [&](const std::string& column) {
        return std::any_of(
            names.begin(), names.end(), [&](const std::string& n) { return SameName(n, column); });
    };
    // An index on part of the key is enough to make the key unique: with the key (codice, anno), a
    // unique codice already rules out two rows with the same pair. An index with a column outside
    // the key proves nothing.
    for (const UniqueKey& unique : catalog.Keys) {
        if (!std::all_of(unique.Columns.begin(), unique.Columns.end(), inKey))
            continue;
        plan.Unique = true;
        // ON CONFLICT exists from PostgreSQL 9.5 and needs a unique index on exactly the columns
        // it names. All the index's columns are in the key here, so equal sizes mean equal sets.
        if (dialect == Dialect::PostgreSQL && catalog.ServerVersion >= 90500
            && unique.Columns.size() == names.size())
            plan.Conflict = true;
    }
    return result;
}

std::string KeyText(const KeyPlan& plan)
{
    return "la chiave (" + Join(KeyNames(plan)) + ")";
}

// Empty when there is nothing to warn about: an unkeyed mode, or a key that PlanKeys found to be
// unique.
std::string NoUniqueKeyWarning(const KeyPlan& plan)
{
    if (!IsKeyed(plan.Mode) || plan.Unique)
        return {};
    return "Nella tabella " + Quoted(plan.Table) + " nessuna chiave primaria o indice univoco è "
        + "fatto delle colonne di " + KeyText(plan)
        + ": se la tabella ha più righe con la stessa chiave, "
        + (plan.Mode == TableMode::Upsert ? "un record le aggiornerà tutte"
                                          : "un record non sarà aggiunto se ce n'è una")
        + ", e due record del file con la stessa chiave entreranno entrambi o si "
          "sovrascriveranno.";
}

namespace {

// The literal of the value of column i: NULL or quoted.
std::string LiteralOf(const std::vector<std::string_view>& values, std::size_t i,
    bool backslashesLiteral, const std::vector<char>* nulls)
{
    // The null marks are optional and run parallel to the values; without them each value is
    // written as a quoted literal, even an empty one.
    if (nulls && (*nulls)[i])
        return "NULL";
    return ValueLiteral(values[i], backslashesLiteral);
}

// "a = 'x' AND b = 'y'" for the key, or "a = 'x', b = 'y'" for the other columns.
std::string Assignments(const KeyPlan& plan, const std::vector<std::size_t>& which,
    const std::vector<std::string_view>& values, bool backslashesLiteral,
    const std::vector<char>* nulls, std::string_view separator)
{
    std::string out;
    for (const std::size_t i : which) {
        if (!out.empty())
            out += separator;
        out.append(plan.Columns[i])
            .append(" = ")
            .append(LiteralOf(values, i, backslashesLiteral, nulls));
    }
    return out;
}

std::string ValueList(const std::vector<std::string_view>& values, bool backslashesLiteral,
    const std::vector<char>* nulls)
{
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out.append(i ? ", " : "").append(LiteralOf(values, i, backslashesLiteral, nulls));
    return out;
}

} // namespace

// Writes the lines of one record's statement into sql, replacing what it held, so a caller can
// reuse the vector from record to record. The three forms differ in how they answer: SQL Server
// returns 'I', 'U' or 'N' for each record, while PostgreSQL may return no row at all; KeyedAnswer
// settles that case from the mode.
void KeyedStatementInto(std::vector<std::string>& sql, const KeyPlan& plan,
    const std::vector<std::string_view>& values, bool backslashesLiteral,
    const std::vector<char>* nulls)
{
    sql.clear();
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < plan.Columns.size(); ++i)
        if (std::find(plan.Key.begin(), plan.Key.end(), i) == plan.Key.end())
            others.push_back(i);
    const std::string into = "insert into " + plan.Table + " (" + Join(plan.Columns) + ")";
    const std::string list = ValueList(values, backslashesLiteral, nulls);
    const std::string where
        = Assignments(plan, plan.Key, values, backslashesLiteral, nulls, " AND ");
    // When each column belongs to the key there is nothing to set, and an update with an empty
    // list would not be valid SQL. The upsert then only inserts what is missing.
    const bool update = plan.Mode == TableMode::Upsert && !others.empty();
    // SQL Server: one row a record whatever it did, so that a batch of them tells each one's.
    if (plan.Server == Dialect::MSSQL) {
        if (update) {
            sql.push_back("update " + plan.Table + " set "
                + Assignments(plan, others, values, backslashesLiteral, nulls, ", ") + " where "
                + where);
            // The row count is that of the statement just before, so nothing may come between the
            // update and this test.
            sql.push_back("if @@ROWCOUNT = 0 begin " + into + " values (" + list
                + ") select 'I' end else select 'U'");
        } else {
            // An upsert without other columns also comes here; a row found counts as updated for
            // it, and as passed over for the mode that adds only new ones.
            sql.push_back("if not exists (select 1 from " + plan.Table + " where " + where
                + ") begin " + into + " values (" + list + ") select 'I' end else select '"
                + (plan.Mode == TableMode::Upsert ? "U" : "N") + "'");
        }
        return;
    }
    if (plan.Conflict) {
        sql.push_back(into + " values (" + list + ")");
        const std::vector<std::string> key = KeyNames(plan);
        if (update) {
            std::string set;
            for (const std::size_t i : others)
                set.append(set.empty() ? "" : ", ")
                    .append(plan.Columns[i])
                    .append(" = excluded.")
                    .append(plan.Columns[i]);
            sql.push_back("on conflict (" + Join(key) + ") do update set " + set);
            // A row just inserted has xmax 0, while one that the conflict clause updated carries
            // this transaction's number there, which tells the two apart.
            sql.push_back("returning case when xmax = 0 then 'I' else 'U' end");
        } else {
            // A row already there makes the insert return nothing, so 'I' comes back only for a
            // new one.
            sql.push_back("on conflict (" + Join(key) + ") do nothing returning 'I'");
        }
        return;
    }
    if (update) {
        // One statement, so one transaction: the update, and the insert when it found no row.
        sql.push_back("with u as (update " + plan.Table + " set "
            + Assignments(plan, others, values, backslashesLiteral, nulls, ", ") + " where " + where
            + " returning 1)");
        // The select has no source table and so gives one row, or none when the update returned
        // any. Only an insert reaches the "returning 'I'" at the end.
        sql.push_back(into + " select " + list + " where not exists (select 1 from u)");
    } else {
        sql.push_back(into + " select " + list + " where not exists (select 1 from " + plan.Table
            + " where " + where + ")");
    }
    sql.push_back("returning 'I'");
}

KeyedOutcome KeyedAnswer(const KeyPlan& plan, std::string_view value)
{
    if (value == "I")
        return KeyedOutcome::Inserted;
    if (value == "U")
        return KeyedOutcome::Updated;
    // Reached by 'N' and by an empty answer. An upsert that inserted nothing has found its row, so
    // it counts as updated; in the other keyed mode the record was passed over.
    return plan.Mode == TableMode::Upsert ? KeyedOutcome::Updated : KeyedOutcome::Passed;
}

std::string StagingTable(Dialect dialect)
{
    // The leading '#' is what makes a table temporary on SQL Server; on PostgreSQL the definition
    // says so itself.
    return dialect == Dialect::MSSQL ? "#rowferry_keyed" : "rowferry_keyed";
}

std::vector<std::string> StagingDefinition(const KeyPlan& plan)
{
    // The table's own column types, without its constraints: the values convert on the way in
    // as into the table, and the key's checks come with the move.
    // On SQL Server an order column keeps the file's order to the table's identity column.
    if (plan.Server == Dialect::MSSQL)
        return { "select top 0 identity(int, 1, 1) as rowferry_keyed_order, " + Join(plan.Columns)
            + " into " + StagingTable(plan.Server) + " from " + plan.Table };
    // The limit of 0 copies the columns' types and no rows. The table disappears at commit, so
    // loading it and the statement that reads it must share one transaction.
    return { "create temporary table " + StagingTable(plan.Server) + " on commit drop as select "
        + Join(plan.Columns) + " from " + plan.Table + " limit 0" };
}

// Moves the staged records into the table in one go and answers "inserted,updated", such as "3,2",
// the form that MoveCounts reads.
std::vector<std::string> KeyedMoveStatement(const KeyPlan& plan)
{
    const std::string staging = StagingTable(plan.Server);
    const std::vector<std::string> key = KeyNames(plan);
    const std::vector<std::string> others = OtherNames(plan);
    const bool update = plan.Mode == TableMode::Upsert && !others.empty();
    const std::string into = "insert into " + plan.Table + " (" + Join(plan.Columns) + ")";
    const std::string from = " select " + Join(plan.Columns, "s.") + " from " + staging + " s";
    const std::string missing
        = " where not exists (select 1 from " + plan.Table + " d where " + JoinCondition(key) + ")";
    // The column on the left has no "d." before it, because PostgreSQL does not accept a table
    // alias there.
    std::string set;
    for (const std::string& name : others)
        set.append(set.empty() ? "" : ", ").append(name).append(" = s.").append(name);
    if (plan.Server == Dialect::MSSQL) {
        // The update count starts at 0 because the update may be left out; a NULL would make the
        // whole concatenated answer NULL.
        std::vector<std::string> sql = { "declare @u bigint, @i bigint", "set @u = 0" };
        // The update must come before the insert: the other way round, the rows just inserted
        // would match the join and be counted as updated as well. Each @@ROWCOUNT is saved at
        // once, since the next statement replaces it.
        if (update) {
            sql.push_back("update d set " + set + " from " + plan.Table + " d join " + staging
                + " s on " + JoinCondition(key));
            sql.push_back("set @u = @@ROWCOUNT");
        }
        sql.push_back(into + from + missing + " order by s.rowferry_keyed_order");
        sql.push_back("set @i = @@ROWCOUNT");
        // The counts are already in variables, so the staging table can go before the last select,
        // which leaves the answer as the final statement.
        sql.push_back("drop table " + staging);
        sql.push_back("select cast(@i as varchar(20)) + ',' + cast(@u as varchar(20))");
        return sql;
    }
    // PostgreSQL does not let one such statement update the same row twice, so with "do update"
    // two staged records with one key make the move fail.
    if (plan.Conflict) {
        std::string conflict = " on conflict (" + Join(key) + ") do ";
        if (update) {
            std::string excluded;
            for (const std::string& name : others)
                excluded.append(excluded.empty() ? "" : ", ")
                    .append(name)
                    .append(" = excluded.")
                    .append(name);
            conflict += "update set " + excluded;
        } else {
            conflict += "nothing";
        }
        // With "do nothing" only inserted rows are returned, so the second count is 0 and the
        // records passed over appear in neither.
        return { "with m as (" + into + from + conflict + " returning xmax = 0 as i)",
            "select count(*) filter (where i) || ',' || count(*) filter (where not i) from m" };
    }
    // Both parts see the table as it was before the statement, so the inserted rows are not
    // updated and the order of the two does not matter, unlike on SQL Server above.
    if (update)
        return { "with u as (update " + plan.Table + " d set " + set + " from " + staging
                + " s where " + JoinCondition(key) + " returning 1),",
            "i as (" + into + from + missing + " returning 1)",
            "select (select count(*) from i) || ',' || (select count(*) from u)" };
    // The constant 0 keeps the two-number form when nothing is updated.
    return { "with i as (" + into + from + missing + " returning 1)",
        "select (select count(*) from i) || ',0'" };
}

std::optional<std::pair<long long, long long>> MoveCounts(const std::optional<std::string>& value)
{
    if (!value)
        return std::nullopt;
    const std::size_t comma = value->find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const long long inserted = std::strtoll(value->c_str(), &end, 10);
    // The first number must end right at the comma and the second at the end of the text: "3,2"
    // gives 3 and 2, "3x,2" gives nothing.
    if (end != value->c_str() + comma)
        return std::nullopt;
    const long long updated = std::strtoll(value->c_str() + comma + 1, &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return std::make_pair(inserted, updated);
}

std::string TableRowsQuery(std::string_view table)
{
    return "select count(*) from " + std::string(table);
}

// Counts staged records, not table rows: two records with the same key count twice, and a record
// that matches several rows counts once. SQL Server needs the variable so that the staging table
// can be dropped before the answer; PostgreSQL drops it at commit.
std::vector<std::string> KeysFoundStatement(const KeyPlan& plan)
{
    const std::string staging = StagingTable(plan.Server);
    const std::string count = "select count(*) from " + staging + " s where exists (select 1 from "
        + plan.Table + " d where " + JoinCondition(KeyNames(plan)) + ")";
    if (plan.Server == Dialect::MSSQL)
        return { "declare @n bigint", "set @n = (" + count + ")", "drop table " + staging,
            "select cast(@n as varchar(20))" };
    return { count };
}

TableContents ReadTableContents(TDbConnection& connection, TLineDataSet& source,
    const std::vector<ImportColumn>& columns, const KeyPlan& planned, long long firstRecord)
{
    const std::unique_ptr<ImportRecords> records = TableRecords(source);
    return ReadTableContents(connection, *records, columns, planned, firstRecord);
}

// Counts the table's rows and, for a keyed mode, the records whose key is already there, by
// loading only the key columns into the staging table and joining. The target table is only read.
// The cursor of the records ends up past the last one.
TableContents ReadTableContents(TDbConnection& connection, ImportRecords& records,
    const std::vector<ImportColumn>& columns, const KeyPlan& planned, long long firstRecord)
{
    const KeyPlan* plan = &planned;
    TableContents contents;
    {
        TDbQuery query(connection);
        query.SQL() = { TableRowsQuery(plan->Table) };
        const std::optional<std::string> rows = query.ExecScalar();
        contents.Rows = rows ? std::atoll(rows->c_str()) : 0;
    }
    if (!IsKeyed(plan->Mode) || plan->Key.empty())
        return contents;
    // No key can be found in an empty table, so the file is not read at all.
    if (contents.Rows == 0) {
        contents.KeysFound = 0;
        return contents;
    }
    // A smaller plan with the key columns alone, their positions counted anew: columns nome,
    // codice, anno with key positions 1 and 2 become codice, anno with positions 0 and 1. The
    // staging and counting statements then work on it unchanged.
    KeyPlan keys = *plan;
    keys.Columns.clear();
    keys.Key.clear();
    std::vector<ImportColumn> keyColumns;
    for (const std::size_t i : plan->Key) {
        keys.Key.push_back(keys.Columns.size());
        keys.Columns.push_back(plan->Columns[i]);
        keyColumns.push_back(columns[i]);
    }
    RecordConversion conversion(keyColumns, plan->Server);
    std::vector<std::string_view> values(keyColumns.size());
    TDbBulkLoad load(connection);
    load.Start(StagingTable(plan->Server), keys.Columns, { StagingDefinition(keys) },
        conversion.NullWhenEmpty());
    TLineDataSet& source = records.Table();
    for (bool more = records.GoTo(std::max(1LL, firstRecord)); more; more = records.Next()) {
        for (std::size_t i = 0; i < keyColumns.size(); ++i)
            values[i] = source.Fields(keyColumns[i].Field).AsStringView();
        // A record for which the conversion gives 0 or more is left out of the load, and so out of
        // the count.
        if (conversion.Apply(values) >= 0)
            continue;
        load.Add(values);
    }
    const std::optional<std::string> found = load.Commit({ KeysFoundStatement(keys) });
    // The -1 stands for an unknown count, and ContentsLines then leaves out its line on keys.
    contents.KeysFound = found ? std::atoll(found->c_str()) : -1;
    return contents;
}

std::vector<std::string> ContentsLines(const TableContents& contents, std::string_view table,
    TableMode mode, const KeyPlan* plan, long long records)
{
    std::vector<std::string> lines;
    // A negative row count means that nothing is known of the table, so nothing is said about it.
    if (contents.Rows < 0)
        return lines;
    const std::string rows = contents.Rows == 1 ? "1 riga" : Count(contents.Rows) + " righe";
    std::string what;
    switch (mode) {
    case TableMode::Append:
        what = "i record saranno aggiunti";
        break;
    case TableMode::Empty:
        what = "saranno cancellate prima di importare i record";
        break;
    case TableMode::Upsert:
        what = "i record con una chiave già presente aggiorneranno la loro riga, gli altri "
               "saranno aggiunti";
        break;
    case TableMode::OnlyNew:
        what = "i record con una chiave già presente saranno saltati, gli altri aggiunti";
        break;
    }
    lines.push_back(contents.Rows == 0
            ? "La tabella " + Quoted(table) + " è vuota."
            : "La tabella " + Quoted(table) + " contiene già " + rows + ": " + what + ".");
    if (plan && IsKeyed(mode) && contents.KeysFound >= 0)
        lines.push_back("Record del file con " + KeyText(*plan)
            + " già nella tabella: " + Count(contents.KeysFound) + " su " + Count(records) + " ("
            + (mode == TableMode::Upsert ? "aggiorneranno la loro riga" : "saranno saltati")
            + ").");
    return lines;
}

std::string KeyedCountsText(const ImportProgress& counts)
{
    return "aggiunti " + Count(counts.Inserted) + ", aggiornati " + Count(counts.Updated)
        + ", già presenti e saltati " + Count(counts.Passed);
}

// Wraps the open table and hands over to the version below; the search moves the table's own
// cursor.
std::vector<std::string> DuplicateKeyProblems(TLineDataSet& source,
    const std::vector<ImportColumn>& columns, const KeyPlan& plan, long long firstRecord)
{
    const std::unique_ptr<ImportRecords> records = TableRecords(source);
    return DuplicateKeyProblems(*records, columns, plan, firstRecord);
}

// Reads the records once, giving TRepeatedKeys one joined text for each key, then goes back to the
// first repeats to quote their values. With an unkeyed mode or an empty key it returns at once and
// leaves runsWritten untouched.
std::vector<std::string> DuplicateKeyProblems(ImportRecords& records,
    const std::vector<ImportColumn>& columns, const KeyPlan& plan, long long firstRecord,
    const RepeatedKeyLimits& limits, long long* runsWritten)
{
    constexpr std::size_t Shown = 5;
    std::vector<std::string> problems;
    if (!IsKeyed(plan.Mode) || plan.Key.empty())
        return problems;
    std::vector<ImportColumn> keyColumns;
    for (const std::size_t i : plan.Key)
        keyColumns.push_back(columns[i]);
    TRepeatedKeys repeated(Shown, limits);
    TLineDataSet& source = records.Table();
    // "codice = 'A1', anno = '2024'": the current record's key as the file writes it.
    const auto shownKey = [&] {
        std::string shown;
        for (std::size_t k = 0; k < keyColumns.size(); ++k)
            shown.append(k ? ", " : "")
                .append(keyColumns[k].Name)
                .append(" = ")
                .append(Quoted(source.Fields(keyColumns[k].Field).AsString()));
        return shown;
    };
    std::string converted;
    std::string joined;
    const long long first = std::max(1LL, firstRecord);
    long long record = first;
    for (bool more = records.GoTo(first); more; more = records.Next(), ++record) {
        joined.clear();
        for (const ImportColumn& column : keyColumns) {
            const std::string_view value = source.Fields(column.Field).AsStringView();
            // Values compare as the server will hold them: 007 and 7 are one number.
            const bool plain = column.Convert == TValueKind::Text
                || ConvertValue(value, column, plan.Server, converted) != Conversion::Value;
            const std::string_view part = plain ? value : NumberKey(column.Convert, converted);
            // Each value after its length: no two keys run together into one.
            for (std::size_t size = part.size();; size >>= 7) {
                joined += char((size & 0x7f) | (size > 0x7f ? 0x80 : 0));
                if (size <= 0x7f)
                    break;
            }
            joined.append(part);
        }
        repeated.Add(joined, record, source.FileLine());
    }
    // Finish comes after the last Add and before any result is asked for.
    repeated.Finish();
    if (runsWritten)
        *runsWritten = repeated.RunsWritten();
    // The first repeats are read again, to show their values as the file writes them.
    for (const RepeatedKey& repeat : repeated.First()) {
        std::string key;
        if (records.GoTo(repeat.Record))
            key = shownKey();
        problems.push_back("Riga " + Count(repeat.Line) + " del file: la chiave (" + key
            + ") è già quella della riga " + Count(repeat.FirstLine) + ".");
    }
    // Five repeats are described one by one and the rest only counted: with 8 in all, the last
    // line speaks of 3 more.
    if (repeated.Count() > static_cast<long long>(Shown))
        problems.push_back("Altri " + Count(repeated.Count() - static_cast<long long>(Shown))
            + " record hanno la chiave di un record precedente.");
    return problems;
}

} // namespace porting
