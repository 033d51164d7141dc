#pragma once

// Values as the server reads them whatever its settings: numbers with their decimal digits
// moved ("1.234,56" -> "1234.56"), dates and times in the forms no DateStyle or language can
// read otherwise. And the destination table's columns as its server's catalog describes them,
// paired with the columns of an import.

#include "porting/import_engine.h"
#include "porting/porting.h"
#include "table/value_formats.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porting {

enum class Conversion { Value, Null, Invalid };

// The value of a column as it goes to the server, into out. A Text column's value is given back
// byte for byte. For the others an empty value (or one of blanks) is Null; a value that does not
// read in the column's format is Invalid. Integers and decimals become their plain digits
// ("-1234.56"; an integer column takes "12,00" as "12"); dates become "yyyy-mm-dd" (PostgreSQL)
// or "yyyymmdd" (SQL Server); date and time "yyyy-mm-dd hh:mm:ss" (PostgreSQL) or
// "yyyy-mm-ddThh:mm:ss" (SQL Server), with the seconds' decimals as written. A date column takes
// a time only when it is midnight.
Conversion ConvertValue(
    std::string_view value, const ImportColumn& column, Dialect dialect, std::string& out);

// The decimals a number column of this SQL type keeps: "numeric(12,2)" and "decimal(12,2)" 2,
// "numeric(12)" 0, "money" 4; -1 for no limit (a numeric without them, a floating type) or a
// type that is no such number.
int DecimalsKept(std::string_view type);

// True when the plain number ("-1234.5670") has more decimals than `kept`, trailing zeros not
// counted.
bool HasExtraDecimals(std::string_view digits, int kept);

// The plain number rounded to `kept` decimals, half away from zero ("1234.565" to 2:
// "1234.57", "-0.5" to 0: "-1").
std::string RoundedDigits(std::string_view digits, int kept);

// The conversion of each record's values on their way to the server, column by column.
class RecordConversion {
public:
    RecordConversion(const std::vector<ImportColumn>& columns, Dialect dialect);
    // True when some column converts its values (otherwise Apply changes nothing).
    bool Active() const { return FActive; }
    // Per column: its values are converted, and an empty one goes as NULL.
    const std::vector<bool>& NullWhenEmpty() const { return FConverted; }
    // Converts the values of the converted columns in place: each then views this object's
    // storage (until the next Apply), and a NULL is an empty view with its Nulls() entry set.
    // Returns the first column whose value does not convert (left as it was), or -1. A number
    // with more decimals than its column keeps does not convert, unless the column rounds it.
    int Apply(std::vector<std::string_view>& values);
    const std::vector<char>& Nulls() const { return FNulls; }
    // The values the last Apply rounded.
    int Rounded() const { return FRounded; }

private:
    const std::vector<ImportColumn>& FColumns;
    Dialect FDialect;
    bool FActive = false;
    std::vector<bool> FConverted;
    std::vector<int> FKept; // the decimals each column keeps (DecimalsKept), -1 for no limit
    int FRounded = 0;
    std::vector<char> FNulls;
    std::vector<std::string> FTexts;
};

// Why a value was not sent, in Italian: "il valore '1,2,3' della colonna "importo" non è un
// numero (scritto come 1.234,56)", or for a number with more decimals than the column keeps
// "il valore '1,234' della colonna "importo" ha più decimali dei 2 che la colonna conserva
// (numeric(12,2))".
std::string InvalidValueText(const ImportColumn& column, std::string_view value);

// "numero", "data", "data e ora": what a value failed to be, for messages.
std::string KindName(TValueKind kind);

// A column of an existing table, as its server's catalog describes it.
struct TableColumn {
    std::string Name;
    std::string Type; // as the server names it ("numeric(12,2)", "character varying(20)", "int")
    TValueKind Kind = TValueKind::Text; // Text: anything the values go to byte for byte
    int Size = 0; // characters of a character column; 0 for no limit or another type
    // A numeric or decimal column's digits and the decimals among them; 0 for no limit or
    // another type.
    int Precision = 0;
    int Scale = 0;
    bool NotNull = false;
    bool HasDefault = false; // a default, a serial or an identity
};

// One query whose single value describes the columns of the table (as TableExistsQuery finds
// it): a line per column, its fields separated by tabs (name, type, size, not null, default,
// where an identity column counts as having a default);
// no row or NULL when there is no such table. It asks in forms every supported server version
// answers (pg_attribute and format_type from PostgreSQL 7.4; syscolumns from SQL Server 2000).
std::string TableColumnsQuery(Dialect dialect, std::string_view table, bool backslashesLiteral);

// The columns of TableColumnsQuery's answer.
std::vector<TableColumn> ParseTableColumns(Dialect dialect, std::string_view answer);

// The table column an import column's name names: the column stored under exactly that name
// first, then one that the name reaches as the server folds unquoted names (PostgreSQL: ASCII
// letters in lower case; SQL Server: ignoring ASCII case). A name in double quotes is the stored
// name itself (on SQL Server in any case). Null when none.
const TableColumn* FindTableColumn(
    const std::vector<TableColumn>& table, std::string_view name, Dialect dialect);

// The import columns fitted to an existing table: a column the table holds as a number or a
// date converts its values to that (whether or not types were asked for); any other is sent
// byte for byte. Each column's Type becomes the table's, as its server names it, and its Name
// one that reaches the column in a statement: on PostgreSQL a stored name that folding would
// not reach ("Cliente") in double quotes.
void FitToTable(
    std::vector<ImportColumn>& columns, const std::vector<TableColumn>& table, Dialect dialect);

// What cannot work, in Italian, one line each, before anything is sent: an import column with
// no table column of its name; a NOT NULL column without a default that no import column fills.
std::vector<std::string> DestinationProblems(const std::vector<ImportColumn>& columns,
    const std::vector<TableColumn>& table, std::string_view tableName, Dialect dialect);

// What a column of this SQL type holds (as the dialect's server names its types; letter case
// ignored): a number, a date, a date and time, or anything else (Text).
TValueKind KindOfType(Dialect dialect, std::string_view type);

// The SQL type of a new table's column for a format found in the file (TValueFormat):
// integer/bigint, numeric(p,s) (decimal on SQL Server), date, timestamp (datetime2 on SQL
// Server); empty for text (the column is then varchar of the field's size).
std::string TypeForFormat(const TValueFormat& format, Dialect dialect);

// Import columns with the formats of the file: each column's numbers style and date order set,
// and (withTypes) its conversion and its type for a new table set as found.
void ApplyFormats(std::vector<ImportColumn>& columns, const std::vector<TValueFormat>& formats,
    bool withTypes, Dialect dialect);

// The lines that say which column is filled from which field with which type, for the summary
// and the command line: "importo <- Importo: numeric(14,2) (numero 1.234,56)".
std::vector<std::string> ColumnLines(
    const std::vector<ImportColumn>& columns, const std::vector<std::string>& fieldNames);

} // namespace porting
