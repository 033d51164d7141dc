/*
 * Turns the text of file fields into text a database server reads one way, and matches import
 * columns with the columns of the destination table. For an existing table, TableColumnsQuery asks
 * the catalog, ParseTableColumns reads the answer, and FitToTable copies names, types and kinds
 * into the import columns; for a new one, ApplyFormats derives types from the formats found in the
 * file. RecordConversion then runs ConvertValue over each record, using the Convert, Type, Numbers
 * and Dates those steps left in the columns, so it must be built after them. DestinationProblems
 * and InvalidValueText put into words what cannot be sent.
 */
#include "porting/value_conversion.h"

#include "porting/column_names.h"
#include "porting/name_check.h"
#include "table/csv_format.h"

#include <algorithm>
#include <cstdlib>

namespace porting {

namespace {

// Writes the digits of a value that is not negative at `at`, at least `width` of them (zeros
// first); returns where they end.
char* PutDigits(char* at, int value, int width)
{
    // Digits come out lowest first, so they are stored in reverse and copied back from the end: 7
    // at width 2 gives "07". The do-while makes zero yield one digit. No terminating NUL is
    // written, so the caller must use the returned end.
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 12);
    for (int i = n; i < width; ++i)
        *at++ = '0';
    while (n > 0)
        *at++ = digits[--n];
    return at;
}

// Folds A to Z only, whatever the locale; bytes of accented or multibyte characters pass
// unchanged.
std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool StartsWith(std::string_view text, std::string_view start)
{
    // substr shortens itself when text is shorter than start, so a short text simply compares
    // unequal.
    return text.substr(0, start.size()) == start;
}

// Yields one part more than there are separators, empty ones included: "a,,b" gives three parts
// and an empty text gives one empty part. Callers rely on this to count fields. The parts view the
// given text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

int Number(std::string_view text)
{
    // The copy gives atoi the NUL end that a view lacks. atoi stops at the first character that is
    // no digit, so "20)" reads as 20 and "12,2)" as 12; text without leading digits gives 0.
    return std::atoi(std::string(text).c_str());
}

// The characters inside the parentheses of "character varying(20)"; 0 without.
int SizeInParentheses(std::string_view type)
{
    const std::size_t open = type.find('(');
    return open == std::string_view::npos ? 0 : Number(type.substr(open + 1));
}

// Expects lower case. Integer names must match whole, or "interval" would pass for "int"; decimals
// and timestamps match by their start, because the catalog adds to them, as in "numeric(12,2)" or
// "timestamp without time zone".
TValueKind PostgreSqlKind(std::string_view type)
{
    for (const char* integer : { "integer", "bigint", "smallint", "int", "int2", "int4", "int8" })
        if (type == integer)
            return TValueKind::Integer;
    for (const char* decimal : { "numeric", "decimal", "real", "double precision", "float" })
        if (StartsWith(type, decimal))
            return TValueKind::Decimal;
    if (type == "date")
        return TValueKind::Date;
    if (StartsWith(type, "timestamp"))
        return TValueKind::DateTime;
    return TValueKind::Text;
}

TValueKind SqlServerKind(std::string_view type)
{
    // Cuts the size off first, so "decimal(12,2)" is compared as "decimal"; without a parenthesis
    // the whole name stays. The names can then be matched whole, which keeps "date" apart from
    // "datetime".
    type = type.substr(0, type.find('('));
    for (const char* integer : { "int", "bigint", "smallint", "tinyint" })
        if (type == integer)
            return TValueKind::Integer;
    for (const char* decimal : { "decimal", "numeric", "money", "smallmoney", "float", "real" })
        if (type == decimal)
            return TValueKind::Decimal;
    if (type == "date")
        return TValueKind::Date;
    for (const char* dateTime : { "datetime", "datetime2", "smalldatetime", "datetimeoffset" })
        if (type == dateTime)
            return TValueKind::DateTime;
    return TValueKind::Text;
}

// The order of the arguments matters for PostgreSQL: a is the name as a statement writes it and
// gets folded, b is the stored name and does not. "Cliente" thus reaches a stored "cliente", but
// not a stored "Cliente".
bool SameName(std::string_view a, std::string_view b, Dialect dialect)
{
    // PostgreSQL folds an unquoted name to lower case; SQL Server's usual collations ignore
    // case. Either way the names the statements hold are unquoted.
    if (dialect == Dialect::PostgreSQL)
        return Lower(a) == b;
    return rowferry::table::EqualsIgnoreCase(a, b);
}

} // namespace

Conversion ConvertValue(
    std::string_view value, const ImportColumn& column, Dialect dialect, std::string& out)
{
    // out is emptied before value is read, so value must not be a view of out.
    out.clear();
    if (column.Convert == TValueKind::Text) {
        out.assign(value);
        return Conversion::Value;
    }
    // Blanks are dropped only from here on; a Text value has already gone out with its own, and an
    // empty Text value stays an empty value, not a Null.
    const std::string_view text = rowferry::table::StripBlanks(value);
    if (text.empty())
        return Conversion::Null;
    const bool sqlServer = dialect == Dialect::MSSQL;
    switch (column.Convert) {
    case TValueKind::Integer:
    case TValueKind::Decimal: {
        // Kept per thread so that its storage can serve again for the next value instead of being
        // set up for each one.
        thread_local TNumberText number;
        if (!ReadNumber(text, column.Numbers, number))
            return Conversion::Invalid;
        out = number.Digits;
        if (column.Convert == TValueKind::Integer && number.Scale > 0) {
            // "12,00" is the integer 12; "12,50" is no integer.
            const std::size_t point = out.find('.');
            // Anything but zeros after the point means a real fraction. When they are all zeros,
            // the point and what follows are cut, so "12.00" becomes "12".
            if (out.find_first_not_of('0', point + 1) != std::string::npos)
                return Conversion::Invalid;
            out.erase(point);
        }
        return Conversion::Value;
    }
    case TValueKind::Date:
    case TValueKind::DateTime: {
        TDateTimeValue date;
        if (!ReadDateTime(text, column.Dates, date, column.TwoDigitYears))
            return Conversion::Invalid;
        // An empty fraction or one of zeros counts as midnight, so a Date column takes
        // "00:00:00.000" but refuses "00:00:01", rather than losing the time silently.
        const bool midnight = date.Hour == 0 && date.Minute == 0 && date.Second == 0
            && date.Fraction.find_first_not_of('0') == std::string_view::npos;
        if (column.Convert == TValueKind::Date && date.HasTime && !midnight)
            return Conversion::Invalid;
        // Written in place, then given to out at once.
        char written[64];
        // Zero padding keeps each part at a fixed width, which the form without separators needs
        // to be readable: 5 March 2024 is "20240305" for SQL Server and "2024-03-05" for the
        // others.
        char* at = PutDigits(written, date.Year, 4);
        if (!sqlServer)
            *at++ = '-';
        at = PutDigits(at, date.Month, 2);
        if (!sqlServer)
            *at++ = '-';
        at = PutDigits(at, date.Day, 2);
        if (column.Convert == TValueKind::DateTime) {
            // SQL Server reads "yyyymmdd hh:mm:ss" and "yyyy-mm-ddThh:mm:ss" in any language.
            *at++ = ' ';
            at = PutDigits(at, date.Hour, 2);
            *at++ = ':';
            at = PutDigits(at, date.Minute, 2);
            *at++ = ':';
            at = PutDigits(at, date.Second, 2);
        }
        // The fraction is appended to out afterwards, not through the buffer, so its length takes
        // no room in written. A Date column gets none: there it can only have been zeros.
        out.assign(written, at);
        if (column.Convert == TValueKind::DateTime && !date.Fraction.empty())
            out.append(".").append(date.Fraction);
        return Conversion::Value;
    }
    case TValueKind::Text:
        break;
    }
    return Conversion::Invalid;
}

int DecimalsKept(std::string_view type)
{
    const std::string lower = Lower(type);
    if (lower == "money")
        return 4;
    if (lower == "smallmoney")
        return 4;
    // The opening parenthesis is part of the test: a bare "numeric" has no limit and must give -1,
    // while "numeric(12)" has no comma and keeps 0 decimals.
    if (!StartsWith(lower, "numeric(") && !StartsWith(lower, "decimal("))
        return -1;
    const std::size_t comma = lower.find(',');
    return comma == std::string::npos ? 0 : Number(std::string_view(lower).substr(comma + 1));
}

bool HasExtraDecimals(std::string_view digits, int kept)
{
    const std::size_t point = digits.find('.');
    if (kept < 0 || point == std::string_view::npos)
        return false;
    // Trailing zeros are trimmed from the view alone. "1234.5670" is left with "567": too many for
    // 2 decimals, not for 3.
    std::string_view decimals = digits.substr(point + 1);
    while (!decimals.empty() && decimals.back() == '0')
        decimals.remove_suffix(1);
    return decimals.size() > static_cast<std::size_t>(kept);
}

// Works on the characters, so amounts of any length round without the error of binary floating
// point. A number with no more decimals than kept returns as it is, without padding: "1.5" to 2
// stays "1.5".
std::string RoundedDigits(std::string_view digits, int kept)
{
    const std::size_t point = digits.find('.');
    if (kept < 0 || point == std::string_view::npos
        || digits.size() - point - 1 <= static_cast<std::size_t>(kept))
        return std::string(digits);
    // The first dropped digit settles the rounding, since later digits cannot bring a 5 below
    // half. The sign plays no part, which is what makes halves go away from zero.
    const bool up = digits[point + 1 + std::size_t(kept)] >= '5';
    // With kept at 0 the point is cut as well, so no "12." is left behind.
    std::string out(digits.substr(0, kept > 0 ? point + 1 + std::size_t(kept) : point));
    if (up) {
        // Carries the one leftwards, stepping over the point. "9.996" to 2 starts as "9.99", its
        // nines turn to zeros, and the 1 put in front gives "10.00"; with a sign the 1 goes after
        // it, so "-9.96" to 1 gives "-10.0".
        std::size_t at = out.size();
        for (;;) {
            if (at == 0 || out[at - 1] == '-' || out[at - 1] == '+') {
                out.insert(at, 1, '1'); // every digit was 9
                break;
            }
            --at;
            if (out[at] == '.')
                continue;
            if (out[at] != '9') {
                ++out[at];
                break;
            }
            out[at] = '0';
        }
    }
    return out;
}

// The columns are held by reference, so the vector must outlive this object. The flags and kept
// decimals are worked out once here; changing a column's Convert or Type afterwards would leave
// them out of step.
RecordConversion::RecordConversion(const std::vector<ImportColumn>& columns, Dialect dialect)
    : FColumns(columns)
    , FDialect(dialect)
    , FConverted(columns.size())
    , FKept(columns.size(), -1)
    , FNulls(columns.size())
    , FTexts(columns.size())
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        FConverted[i] = columns[i].Convert != TValueKind::Text;
        FActive = FActive || FConverted[i];
        // Other kinds keep the -1 they start with, which makes HasExtraDecimals answer false for
        // them.
        if (columns[i].Convert == TValueKind::Decimal)
            FKept[i] = DecimalsKept(columns[i].Type);
    }
}

// Values and columns pair by position, so a record must not hold more values than there are
// columns. A failure does not end the loop: later values are still converted, and the first
// failing index is returned.
int RecordConversion::Apply(std::vector<std::string_view>& values)
{
    int failed = -1;
    FRounded = 0;
    for (std::size_t i = 0; FActive && i < values.size(); ++i) {
        if (!FConverted[i])
            continue;
        // Clears the mark an earlier record may have left; columns that are not converted keep the
        // 0 from construction.
        FNulls[i] = 0;
        switch (ConvertValue(values[i], FColumns[i], FDialect, FTexts[i])) {
        case Conversion::Value:
            if (HasExtraDecimals(FTexts[i], FKept[i])) {
                if (!FColumns[i].Round) {
                    // The break leaves the switch before values[i] is replaced, so the caller
                    // still holds the file's own text for the message.
                    if (failed < 0)
                        failed = static_cast<int>(i);
                    break;
                }
                FTexts[i] = RoundedDigits(FTexts[i], FKept[i]);
                ++FRounded;
            }
            // The view stays good until the next Apply writes into the same string, so a record
            // must be sent or copied before the next one is converted.
            values[i] = FTexts[i];
            break;
        case Conversion::Null:
            FNulls[i] = 1;
            values[i] = {};
            break;
        case Conversion::Invalid:
            if (failed < 0)
                failed = static_cast<int>(i);
            break;
        }
    }
    return failed;
}

namespace {

// How the file writes the column's values: "1.234,56", "gg/mm/aaaa hh:mm"...
std::string WrittenAs(const ImportColumn& column)
{
    std::string expected;
    switch (column.Convert) {
    case TValueKind::Integer:
        expected = column.Numbers == TNumberStyle::Italian ? "1.234" : "1,234";
        break;
    case TValueKind::Decimal:
        expected = column.Numbers == TNumberStyle::Italian ? "1.234,56" : "1,234.56";
        break;
    case TValueKind::Date:
    case TValueKind::DateTime: {
        TValueFormat shown;
        shown.Kind = column.Convert;
        shown.Dates = column.Dates;
        shown.TwoDigitYears = column.TwoDigitYears;
        expected = FormatWords(shown);
        // Keeps what follows the first parenthesis and drops the last character, relying on
        // FormatWords to end its text with the pattern in parentheses.
        expected = expected.substr(expected.find('(') + 1);
        expected.pop_back();
        break;
    }
    case TValueKind::Text:
        break;
    }
    return expected;
}

} // namespace

// Converts the value again to tell the two failures apart: if it reads as a number but has too
// many decimals, that is the reason given; otherwise the message shows the expected format. The
// dialect passed does not matter, as ConvertValue uses it for dates alone.
std::string InvalidValueText(const ImportColumn& column, std::string_view value)
{
    std::string digits;
    const int kept = column.Convert == TValueKind::Decimal ? DecimalsKept(column.Type) : -1;
    if (kept >= 0 && ConvertValue(value, column, Dialect::PostgreSQL, digits) == Conversion::Value
        && HasExtraDecimals(digits, kept))
        return "il valore " + Quoted(value) + " della colonna \"" + column.Name
            + "\" ha più decimali dei " + std::to_string(kept) + " che la colonna conserva ("
            + column.Type + ")";
    // Picks the Italian article: "una data" but "un numero".
    const bool feminine
        = column.Convert == TValueKind::Date || column.Convert == TValueKind::DateTime;
    return "il valore " + ShownValue(value) + " della colonna \"" + UnquotedName(column.Name)
        + "\" non è "
        + (feminine ? "una " : "un ") + KindName(column.Convert) + " (scritto come "
        + WrittenAs(column) + ")";
}

std::string KindName(TValueKind kind)
{
    switch (kind) {
    case TValueKind::Integer:
        return "numero intero";
    case TValueKind::Decimal:
        return "numero";
    case TValueKind::Date:
        return "data";
    case TValueKind::DateTime:
        return "data e ora";
    case TValueKind::Text:
        break;
    }
    return "testo";
}

// Both queries gather the whole description into a single value, one line per column in table
// order. The fields and their order are a contract with ParseTableColumns, which tells a good line
// by its number of fields: 4 for PostgreSQL, 7 for SQL Server. Another dialect gets an empty
// query.
std::string TableColumnsQuery(Dialect dialect, std::string_view table, bool backslashesLiteral)
{
    switch (dialect) {
    case Dialect::PostgreSQL: {
        // The last part is the table and the one before it the schema; parts further left are not
        // used. They are compared with catalog values, so they go in as string literals, not as
        // identifiers.
        const std::vector<std::string> parts = PostgreSqlNameParts(table);
        const auto literal
            = [&](const std::string& text) { return ValueLiteral(text, backslashesLiteral); };
        std::string relation = "SELECT c.oid FROM pg_catalog.pg_class c WHERE c.relname = "
            + literal(parts.empty() ? "" : parts.back());
        // As TableExistsQuery: the relation the search path finds first, or that of the schema.
        if (parts.size() < 2)
            relation += " AND pg_catalog.pg_table_is_visible(c.oid)";
        else
            relation += " AND c.relnamespace = (SELECT n.oid FROM pg_catalog.pg_namespace n "
                        "WHERE n.nspname = "
                + literal(parts[parts.size() - 2]) + ")";
        // Positive attnum leaves out system columns, and attisdropped those removed from the table
        // but still in the catalog. The pg_depend test finds identity columns, whose sequence
        // depends on them internally and which have no ordinary default.
        return "SELECT pg_catalog.array_to_string(ARRAY(SELECT a.attname || chr(9) || "
               "pg_catalog.format_type(a.atttypid, a.atttypmod) || chr(9) || CASE WHEN "
               "a.attnotnull THEN '1' ELSE '0' END || chr(9) || CASE WHEN a.atthasdef OR EXISTS "
               "(SELECT 1 FROM pg_catalog.pg_depend d WHERE d.refobjid = a.attrelid AND "
               "d.refobjsubid = a.attnum AND d.deptype = 'i') THEN '1' ELSE '0' END FROM "
               "pg_catalog.pg_attribute a WHERE a.attrelid = ("
            + relation + ") AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum), chr(10))";
    }
    // @c starts as NULL, and NULL plus a newline is NULL, so ISNULL gives the first line no
    // newline before it. A timestamp column counts as having a default because the server fills it
    // itself.
    case Dialect::MSSQL:
        // SQL Server 2000 has no string aggregate: the lines are gathered in a variable.
        return "DECLARE @c nvarchar(4000) SELECT @c = ISNULL(@c + NCHAR(10), N'') + c.name + "
               "NCHAR(9) + t.name + NCHAR(9) + CAST(c.length AS nvarchar(12)) + NCHAR(9) + "
               "CAST(ISNULL(c.prec, 0) AS nvarchar(12)) + NCHAR(9) + CAST(ISNULL(c.scale, 0) AS "
               "nvarchar(12)) + NCHAR(9) + CASE WHEN c.isnullable = 0 THEN N'1' ELSE N'0' END + "
               "NCHAR(9) + CASE WHEN c.cdefault <> 0 OR c.iscomputed = 1 OR t.name = "
               "'timestamp' OR COLUMNPROPERTY(c.id, c.name, 'IsIdentity') = 1 THEN N'1' ELSE "
               "N'0' END FROM syscolumns c JOIN systypes t ON t.xusertype = c.xusertype WHERE "
               "c.id = OBJECT_ID(N"
            + Quoted(table) + ") ORDER BY c.colid SELECT @c";
    case Dialect::None:
        break;
    }
    return {};
}

std::vector<TableColumn> ParseTableColumns(Dialect dialect, std::string_view answer)
{
    std::vector<TableColumn> columns;
    // Without this, Split would give one empty line for an empty answer. An empty result is what
    // DestinationProblems takes as nothing to check.
    if (answer.empty())
        return columns;
    for (const std::string_view line : Split(answer, '\n')) {
        const std::vector<std::string_view> fields = Split(line, '\t');
        TableColumn column;
        if (dialect == Dialect::PostgreSQL && fields.size() == 4) {
            column.Name = fields[0];
            column.Type = fields[1];
            column.Kind = PostgreSqlKind(column.Type);
            if (StartsWith(column.Type, "character"))
                column.Size = SizeInParentheses(column.Type);
            if (StartsWith(column.Type, "numeric(")) {
                column.Precision = SizeInParentheses(column.Type);
                // Number stops at the closing parenthesis: "numeric(12,2)" gives precision 12 and,
                // from "2)", scale 2.
                column.Scale = Number(column.Type.substr(column.Type.find(',') + 1));
            }
            column.NotNull = fields[2] == "1";
            column.HasDefault = fields[3] == "1";
        } else if (dialect == Dialect::MSSQL && fields.size() == 7) {
            column.Name = fields[0];
            const std::string type = Lower(fields[1]);
            const int length = Number(fields[2]);
            column.Kind = SqlServerKind(type);
            column.Type = type;
            if (type == "varchar" || type == "char" || type == "nvarchar" || type == "nchar") {
                // The catalog's length is in bytes, and the n types use two per character:
                // nvarchar with length 40 becomes size 20 and "nvarchar(20)". A negative length
                // marks a "max" column, shown as size 0, no limit.
                column.Size = length < 0 ? 0 : type[0] == 'n' ? length / 2 : length;
                column.Type
                    += "(" + (length < 0 ? std::string("max") : std::to_string(column.Size)) + ")";
            } else if (type == "decimal" || type == "numeric") {
                column.Precision = Number(fields[3]);
                column.Scale = Number(fields[4]);
                column.Type += "(" + std::to_string(column.Precision) + ","
                    + std::to_string(column.Scale) + ")";
            }
            column.NotNull = fields[5] == "1";
            column.HasDefault = fields[6] == "1";
        } else {
            // A line with another number of fields is passed over rather than stored half filled.
            continue;
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

// The result points into table, so it is good only while that vector is unchanged;
// DestinationProblems also compares these addresses to tell columns apart.
const TableColumn* FindTableColumn(
    const std::vector<TableColumn>& table, std::string_view name, Dialect dialect)
{
    // A quoted name is the stored name itself (SQL Server's collations still ignore case).
    const bool quoted = IsQuotedName(name);
    const std::string text = UnquotedName(name);
    // The exact match gets a pass of its own, so that in a table with both "cliente" and "Cliente"
    // the order of the columns cannot decide which one is found.
    for (const TableColumn& column : table)
        if (column.Name == text)
            return &column;
    // A quoted name gets this second chance on SQL Server alone; on PostgreSQL it must match
    // exactly or not at all.
    for (const TableColumn& column : table)
        if (quoted
                ? dialect == Dialect::MSSQL && rowferry::table::EqualsIgnoreCase(text, column.Name)
                : SameName(text, column.Name, dialect))
            return &column;
    return nullptr;
}

void FitToTable(
    std::vector<ImportColumn>& columns, const std::vector<TableColumn>& table, Dialect dialect)
{
    for (ImportColumn& column : columns) {
        const TableColumn* found = FindTableColumn(table, column.Name, dialect);
        // A column with no partner falls back to Text with no type, clearing what an earlier
        // fitting may have set. It stays in the list under its own name, for DestinationProblems
        // to report.
        column.Convert = found ? found->Kind : TValueKind::Text;
        column.Type = found ? found->Type : std::string();
        if (!found)
            continue;
        // The statements name the column so that the server finds the one paired: PostgreSQL
        // folds an unquoted name to lower case, so a stored "Cliente" goes in quotes; SQL Server
        // finds a plain name in any case, and reads double quotes as a string unless told not to.
        const bool folds = IsPlainIdentifier(found->Name) && Lower(found->Name) == found->Name;
        // For a stored "cliente", an import name "Cliente" is left alone because folding reaches
        // it, while one written in quotes is replaced by the plain stored name. A stored "Cliente"
        // fails the folds test and is quoted.
        if (dialect == Dialect::PostgreSQL && !(folds && Lower(column.Name) == found->Name))
            column.Name = folds ? found->Name : QuotedName(found->Name);
        else if (dialect == Dialect::MSSQL && IsQuotedName(column.Name))
            column.Name
                = IsPlainIdentifier(found->Name) ? found->Name : QuotedIdentifier(found->Name, dialect);
    }
}

std::vector<std::string> DestinationProblems(const std::vector<ImportColumn>& columns,
    const std::vector<TableColumn>& table, std::string_view tableName, Dialect dialect)
{
    std::vector<std::string> problems;
    // No known columns means nothing to compare with, so no column is reported as missing.
    if (table.empty())
        return problems;
    for (const ImportColumn& column : columns)
        if (!FindTableColumn(table, column.Name, dialect))
            problems.push_back("La tabella " + Quoted(tableName) + " non ha la colonna \""
                + UnquotedName(column.Name)
                + "\": scegliere la colonna della tabella da riempire o "
                  "escludere la colonna del file.");
    for (const TableColumn& target : table) {
        // A column that takes NULL, or that the server can fill, may be left out of the import.
        if (!target.NotNull || target.HasDefault)
            continue;
        // Looks each import column up by the same rules as the check above, then compares
        // addresses, so a name that reaches the column in another case still counts as filling it.
        const bool filled
            = std::any_of(columns.begin(), columns.end(), [&](const ImportColumn& column) {
                  return FindTableColumn(table, column.Name, dialect) == &target;
              });
        if (!filled)
            problems.push_back("La colonna \"" + target.Name + "\" della tabella "
                + Quoted(tableName)
                + " non ammette valori vuoti e non ha un valore predefinito, ma nessuna colonna "
                  "del file la riempie.");
    }
    return problems;
}

TValueKind KindOfType(Dialect dialect, std::string_view type)
{
    // The kind functions compare with lower-case names and expect no blanks around them, so both
    // are settled here. A dialect other than SQL Server is read by PostgreSQL's names.
    const std::string lower = Lower(rowferry::table::StripBlanks(type));
    return dialect == Dialect::MSSQL ? SqlServerKind(lower) : PostgreSqlKind(lower);
}

std::string TypeForFormat(const TValueFormat& format, Dialect dialect)
{
    const bool sqlServer = dialect == Dialect::MSSQL;
    switch (format.Kind) {
    case TValueKind::Integer:
        // Nine digits fit a 32-bit integer whatever they are (999999999 is below 2147483647), and
        // eighteen fit a 64-bit one. Ten digits may not fit the first, so they go to bigint;
        // longer integers fall through to a decimal type.
        if (format.Precision <= 9)
            return sqlServer ? "int" : "integer";
        if (format.Precision <= 18)
            return "bigint";
        [[fallthrough]];
    case TValueKind::Decimal: {
        // Room beyond the largest value seen, for the next file's larger amounts.
        const int precision = std::max(format.Precision, format.Scale + 12);
        // SQL Server's decimal stops at 38 digits. Below that, precision 6 with scale 2 gives
        // max(6, 14), so "decimal(14,2)"; an integer of 20 digits gives "decimal(20,0)".
        if (sqlServer && precision > 38)
            return {};
        return std::string(sqlServer ? "decimal(" : "numeric(") + std::to_string(precision) + ","
            + std::to_string(format.Scale) + ")";
    }
    case TValueKind::Date:
        return "date";
    case TValueKind::DateTime:
        return sqlServer ? "datetime2" : "timestamp";
    case TValueKind::Text:
        break;
    }
    return {};
}

// Without withTypes only the way of reading the file changes, so the Type and Convert set by
// FitToTable survive; with it, both are overwritten.
void ApplyFormats(std::vector<ImportColumn>& columns, const std::vector<TValueFormat>& formats,
    bool withTypes, Dialect dialect)
{
    for (ImportColumn& column : columns) {
        // A column whose field has no format keeps its present settings.
        if (column.Field < 0 || static_cast<std::size_t>(column.Field) >= formats.size())
            continue;
        const TValueFormat& format = formats[static_cast<std::size_t>(column.Field)];
        column.Numbers = format.Numbers;
        column.Dates = format.Dates;
        column.TwoDigitYears = format.TwoDigitYears;
        if (withTypes) {
            column.Type = TypeForFormat(format, dialect);
            // Follows the type just set: with no SQL type, as for a number too long for SQL
            // Server, the values must go as text, not as converted numbers.
            column.Convert = column.Type.empty() ? TValueKind::Text : format.Kind;
        }
    }
}

std::vector<std::string> ColumnLines(
    const std::vector<ImportColumn>& columns, const std::vector<std::string>& fieldNames)
{
    std::vector<std::string> lines;
    for (const ImportColumn& column : columns) {
        // A negative Field becomes a huge index here, so it fails the size test below instead of
        // reading outside fieldNames. A field without a name is shown by its position counted from
        // 1: Field 2 appears as "3".
        const std::size_t field = static_cast<std::size_t>(column.Field);
        std::string line = column.Name + " <- "
            + (field < fieldNames.size() ? fieldNames[field] : std::to_string(column.Field + 1));
        if (!column.Type.empty())
            line += ": " + column.Type;
        if (column.Convert != TValueKind::Text)
            line += " (" + KindName(column.Convert) + ", nel file come " + WrittenAs(column) + ")";
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace porting
