/*
 * Checks an import against its destination by asking the server's catalog for the table's columns
 * and then trying the source's values against their limits. CatalogAnswer runs the query,
 * ReadTableColumns parses its answer, and FitToExistingTable lists the problems and fits the
 * import's columns. ValueProblems takes such fitted columns, prepares a Target for each one that
 * has something to check, and walks the records once. Note tallies what fails in the Target's
 * Found entries, and Line turns each entry that is not empty into an Italian sentence at the end.
 */
#include "porting/destination_check.h"

#include "porting/column_names.h"
#include "porting/name_check.h"
#include "porting/porting.h"

#include <array>
#include <tuple>

namespace porting {

namespace {

// The lines of the first values a fault was found in, and how many values in all.
constexpr std::size_t ShownLines = 5;

// The values index Target::Faults, and their order is the order of a column's messages. FaultCount
// sizes the array, so it must stay last; a new fault also needs its text in What.
enum Fault { NotConverted, EmptyNotNull, TooLarge, Rounded, TooLong, FaultCount };

// Count goes on past the lines kept in Lines, which is how Line knows that some were left out.
// FirstValue is a copy, so it survives the move to the next record.
struct Found {
    std::int64_t Count = 0;
    std::vector<int> Lines;
    std::string FirstValue;
    std::string Detail; // for TooLong: the first value's length
};

// Column and Table are borrowed pointers, so the vectors given to ValueProblems must outlive the
// targets and not be resized meanwhile.
struct Target {
    const ImportColumn* Column = nullptr;
    const TableColumn* Table = nullptr;
    // A decimal column's digits before and after the point; -1 for no limit.
    int IntegerDigits = -1;
    // Zero is a real limit here: no decimals at all.
    int Scale = -1;
    // An integer column's largest value and its smallest one's digits ("2147483647",
    // "2147483648"); empty for no limit.
    std::string_view Largest, Smallest;
    std::array<Found, FaultCount> Faults;
};

// The largest value of an integer type, as the server names it, and the digits of the
// smallest; empty when unknown.
std::pair<std::string_view, std::string_view> IntegerLimits(std::string_view type)
{
    // The smallest value is given without its sign because Above compares digits only; the caller
    // picks the limit by the sign.
    if (type == "smallint" || type == "int2")
        return { "32767", "32768" };
    if (type == "integer" || type == "int" || type == "int4")
        return { "2147483647", "2147483648" };
    if (type == "bigint" || type == "int8")
        return { "9223372036854775807", "9223372036854775808" };
    // With "0" as the smallest, -1 is above the limit and is reported, while -0 passes because
    // PartsOf does not call it negative.
    if (type == "tinyint")
        return { "255", "0" };
    return {};
}

// Characters of a UTF-8 text.
std::size_t Characters(std::string_view text)
{
    std::size_t count = 0;
    // Counts the bytes that are not continuation bytes (10xxxxxx), so "Città" is 6 bytes but 5
    // characters.
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Whole and Decimals are views into the text given to PartsOf and are valid only while that text
// is unchanged.
struct NumberParts {
    bool Negative = false;
    std::string_view Whole, Decimals;
};

// The digits of a plain number ("-0012.50") before and after its point, leading zeros and
// trailing decimal zeros left out: "12" and "5".
NumberParts PartsOf(std::string_view digits)
{
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+'))
        digits.remove_prefix(1);
    const std::size_t point = digits.find('.');
    std::string_view whole = digits.substr(0, point);
    std::string_view decimals
        = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    // Above and the digit limits go by length, so zeros that add nothing must be dropped: "007.50"
    // counts as one whole digit and one decimal.
    while (!whole.empty() && whole.front() == '0')
        whole.remove_prefix(1);
    while (!decimals.empty() && decimals.back() == '0')
        decimals.remove_suffix(1);
    // A zero such as "-0.00" has both parts empty by now and is not negative.
    return { negative && !(whole.empty() && decimals.empty()), whole, decimals };
}

bool Above(std::string_view digits, std::string_view largest)
{
    // Without leading zeros the longer number is the larger, and equal lengths compare correctly
    // as text: "999" is below "32767", "40000" above it. Digits are never turned into an integer,
    // so no length can overflow.
    return digits.size() != largest.size() ? digits.size() > largest.size() : digits > largest;
}

void Note(Found& found, int line, std::string_view value, std::string detail = {})
{
    // Only the first value and its detail are kept; later calls add to the count and, up to
    // ShownLines, to the lines.
    if (found.Count++ == 0) {
        found.FirstValue = value;
        found.Detail = std::move(detail);
    }
    if (found.Lines.size() < ShownLines)
        found.Lines.push_back(line);
}

std::string What(const Target& target, Fault fault, const Found& found)
{
    const ImportColumn& column = *target.Column;
    const TableColumn& table = *target.Table;
    const std::string value = ShownValue(found.FirstValue);
    const std::string name = "\"" + UnquotedName(column.Name) + "\"";
    switch (fault) {
    case NotConverted:
        return InvalidValueText(column, found.FirstValue);
    case EmptyNotNull:
        return "il valore della colonna " + name
            + " è vuoto, ma la colonna della tabella non ammette valori vuoti";
    case TooLarge:
        return "il valore " + value + " della colonna " + name + " non rientra nel tipo "
            + table.Type;
    case Rounded:
        return "il valore " + value + " della colonna " + name + " ha più decimali dei "
            + std::to_string(target.Scale) + " che la colonna conserva (" + table.Type
            + "): non entra, a meno di arrotondarlo (\"Arrotonda i decimali in più\", --round)";
    case TooLong:
        return "il valore " + value + " della colonna " + name + " è di " + found.Detail
            + " caratteri, la colonna ne contiene al massimo " + std::to_string(table.Size) + " ("
            + table.Type + ")";
    // Not a fault but the array's size; ValueProblems stops its loop before it.
    case FaultCount:
        break;
    }
    return {};
}

std::string Line(const Target& target, Fault fault, const Found& found)
{
    // Needs at least one noted value, or front() has nothing to return; ValueProblems calls this
    // only when Count is above zero.
    std::string text = "Riga " + std::to_string(found.Lines.front())
        + " del file: " + What(target, fault, found) + ".";
    if (found.Count > 1) {
        const std::int64_t others = found.Count - 1;
        text += others == 1 ? " Anche un altro valore, alla riga "
                            : " Anche altri " + std::to_string(others) + " valori, alle righe ";
        // Starts from 1 because the first line already opened the sentence. With 7 values, 5 lines
        // are held: the text says 6 others, lists 4 lines and ends with "…".
        for (std::size_t i = 1; i < found.Lines.size(); ++i)
            text += (i > 1 ? ", " : "") + std::to_string(found.Lines[i]);
        text += static_cast<std::int64_t>(found.Lines.size()) < found.Count ? " …" : ".";
    }
    return text;
}

} // namespace

std::optional<std::string> CatalogAnswer(TDbConnection& connection, std::string_view table,
    std::string (*compose)(Dialect dialect, std::string_view table, bool backslashesLiteral))
{
    // The connection must be open before the query is composed and run, since the composed text
    // depends on how this connection reads backslashes.
    if (!connection.Connected())
        connection.Connect();
    const Dialect dialect = DialectOf(connection.Protocol());
    if (dialect == Dialect::None)
        return std::nullopt;
    TDbQuery query(connection);
    query.SQL() = { compose(dialect, table, connection.StandardConformingStrings()) };
    // A query that yields no value gives an empty string, distinct from the nullopt above, which
    // means that no query was sent.
    return query.ExecScalar().value_or("");
}

std::vector<TableColumn> ReadTableColumns(TDbConnection& connection, std::string_view table)
{
    const std::optional<std::string> answer = CatalogAnswer(connection, table, TableColumnsQuery);
    if (!answer)
        return {};
    return ParseTableColumns(DialectOf(connection.Protocol()), *answer);
}

TableFit FitToExistingTable(
    TDbConnection& connection, std::string_view table, std::vector<ImportColumn> columns)
{
    TableFit fit;
    fit.Table = ReadTableColumns(connection, table);
    fit.Columns = std::move(columns);
    const Dialect dialect = DialectOf(connection.Protocol());
    if (fit.Table.empty()) {
        // Only a name with a schema part can have a missing schema; the size test also keeps the
        // index below in range. For vendite.ordini the schema is the part before the last,
        // vendite.
        const std::vector<std::string> parts = PostgreSqlNameParts(table);
        if (dialect != Dialect::PostgreSQL || parts.size() < 2)
            return fit;
        const std::string& schema = parts[parts.size() - 2];
        TDbQuery query(connection);
        query.SQL() = { "SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = "
            + ValueLiteral(schema, connection.StandardConformingStrings()) };
        // The query selects a constant, so getting no value means that no schema has that name.
        if (!query.ExecScalar())
            fit.MissingSchema = "Lo schema \"" + schema + "\" della tabella " + Quoted(table)
                + " non esiste nel database " + Quoted(connection.Database())
                + ": correggi il nome (schema.tabella) o fai creare lo schema. Nessun dato è "
                  "stato inviato.";
        return fit;
    }
    // Must come before FitToTable, which works on the same fit.Columns: the problems are judged on
    // the columns as the caller gave them.
    fit.Problems = DestinationProblems(fit.Columns, fit.Table, table, dialect);
    FitToTable(fit.Columns, fit.Table, dialect);
    return fit;
}

std::vector<std::string> ValueProblems(TLineDataSet& source,
    const std::vector<ImportColumn>& columns, const std::vector<TableColumn>& table,
    Dialect dialect, long long firstRecord, const CheckProgress& progress)
{
    const std::unique_ptr<ImportRecords> records = TableRecords(source);
    return ValueProblems(*records, columns, table, dialect, firstRecord, progress);
}

std::vector<std::string> ValueProblems(ImportRecords& records,
    const std::vector<ImportColumn>& columns, const std::vector<TableColumn>& table,
    Dialect dialect, long long firstRecord, const CheckProgress& progress)
{
    std::vector<Target> targets;
    for (const ImportColumn& column : columns) {
        Target target;
        target.Column = &column;
        target.Table = FindTableColumn(table, column.Name, dialect);
        if (!target.Table)
            continue;
        // A numeric(10,2) column leaves 10 - 2 = 8 digits before the point. Without a declared
        // precision both limits stay at -1 and are not tested.
        if (column.Convert == TValueKind::Decimal && target.Table->Precision > 0) {
            target.IntegerDigits = target.Table->Precision - target.Table->Scale;
            target.Scale = target.Table->Scale;
        } else if (column.Convert == TValueKind::Integer) {
            std::tie(target.Largest, target.Smallest) = IntegerLimits(target.Table->Type);
        }
        // Text can only be too long, so a text column without a size is skipped; other kinds must
        // at least convert.
        const bool checked = column.Convert != TValueKind::Text || target.Table->Size > 0;
        if (checked)
            targets.push_back(std::move(target));
    }
    const auto total = static_cast<std::uint64_t>(records.Count());
    std::string converted;
    std::uint64_t done = 0;
    TLineDataSet& source = records.Table();
    // With nothing to check no record is read, and a firstRecord below 1 starts from the first.
    for (bool more = !targets.empty() && records.GoTo(std::max(1LL, firstRecord)); more;
         more = records.Next()) {
        const int line = source.FileLine();
        for (Target& target : targets) {
            const ImportColumn& column = *target.Column;
            const std::string_view value = source.Fields(column.Field).AsStringView();
            if (column.Convert == TValueKind::Text) {
                // A text never has more characters than bytes, so the cheap byte test spares most
                // values the count. "Città" in a column of 5 passes it with 6 bytes, then is
                // counted as 5 and accepted.
                if (value.size() > static_cast<std::size_t>(target.Table->Size)) {
                    const std::size_t length = Characters(value);
                    if (length > static_cast<std::size_t>(target.Table->Size))
                        Note(target.Faults[TooLong], line, value, std::to_string(length));
                }
                continue;
            }
            // Each `continue` in this switch moves on to the next target, not the next record. The
            // number's text is left in `converted`, which the views taken below point into until
            // the next conversion.
            switch (ConvertValue(value, column, dialect, converted)) {
            case Conversion::Invalid:
                Note(target.Faults[NotConverted], line, value);
                continue;
            case Conversion::Null:
                if (target.Table->NotNull)
                    Note(target.Faults[EmptyNotNull], line, value);
                continue;
            case Conversion::Value:
                break;
            }
            // A date has no digit limits to test: converting was the whole check.
            if (column.Convert == TValueKind::Date || column.Convert == TValueKind::DateTime)
                continue;
            const NumberParts number = PartsOf(converted);
            // At most one fault is noted per value, size before decimals. For numeric(5,2),
            // 1234.567 is only too large, 12.345 has too many decimals, and 12.500 fits because
            // its trailing zeros are gone.
            if ((!target.Largest.empty()
                    && Above(number.Whole, number.Negative ? target.Smallest : target.Largest))
                || (target.IntegerDigits >= 0
                    && number.Whole.size() > static_cast<std::size_t>(target.IntegerDigits)))
                Note(target.Faults[TooLarge], line, value);
            else if (target.Scale >= 0 && !column.Round
                && number.Decimals.size() > static_cast<std::size_t>(target.Scale))
                Note(target.Faults[Rounded], line, value);
        }
        // Progress is told once every 4096 records. A false answer ends the walk, and what was
        // noted so far is still reported below.
        if (progress && (++done % 4096 == 0) && !progress(done, total))
            break;
    }
    // Messages follow the order of the import's columns, then the order of Fault, not the order of
    // lines in the source.
    std::vector<std::string> problems;
    for (const Target& target : targets)
        for (int fault = 0; fault < FaultCount; ++fault)
            if (target.Faults[std::size_t(fault)].Count > 0)
                problems.push_back(
                    Line(target, static_cast<Fault>(fault), target.Faults[std::size_t(fault)]));
    return problems;
}

} // namespace porting
