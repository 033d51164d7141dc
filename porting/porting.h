#pragma once

// What the import sends and shows, composed from plain values: the destination table's
// definition in the server's dialect, the operations summary, the column check, and the
// statements of the import run. Nothing here talks to a server or a window.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace porting {

enum class Dialect { None, PostgreSQL, MSSQL };

// "postgresql", "postgresql-7", "postgresql-8": PostgreSQL; "mssql": SQL Server; anything else,
// compared exactly, none.
Dialect DialectOf(std::string_view protocol);

struct Column {
    Column() = default;
    Column(std::string name, int size, std::string type = {})
        : Name(std::move(name))
        , Size(size)
        , Type(std::move(type))
    {
    }
    std::string Name;
    int Size = 0;
    std::string Type; // empty: TextColumnType(Size)
};

// The type of a new table's text column for values of up to size bytes: varchar(size), or where
// that is more than the server's varchar takes (PostgreSQL 10485760, SQL Server 8000) its text
// type without a limit, text or varchar(max).
std::string TextColumnType(Dialect dialect, long long size);
bool BeyondVarchar(Dialect dialect, long long size);
// The line that says which columns of a new table get that type; empty when none does.
std::string LongTextLine(Dialect dialect, const std::vector<Column>& columns);

// The parts of a dotted name as PostgreSQL reads it: a part in double quotes as written (a
// doubled quote standing for one), any other part with blanks around it dropped and ASCII
// letters in lower case.
std::vector<std::string> PostgreSqlNameParts(std::string_view name);

// The CREATE TABLE statement, one entry per line, with the surrogate key idkey; empty for
// Dialect::None.
std::vector<std::string> TableDefinition(
    Dialect dialect, std::string_view table, const std::vector<Column>& columns);

// A query that finds what holds the table name on the server, the name as typed (schema prefix
// included) resolved as the server resolves it in CREATE TABLE: its one value is "1" for a
// table, "0" for another object (a view, a sequence, an index...), and there is no row or a
// NULL when nothing holds the name. It asks the catalog in a way every supported server version
// answers (PostgreSQL 7.4 on, SQL Server 2000 on). The name reaches the query only as a quoted
// literal. Empty for Dialect::None. backslashesLiteral as for ValueLiteral.
std::string TableExistsQuery(Dialect dialect, std::string_view table, bool backslashesLiteral);

enum class NameHolder { None, Table, OtherObject };

struct TableCheck {
    NameHolder Holder = NameHolder::None;
    // For OtherObject, what to tell the user (in Italian); empty otherwise.
    std::string Message;
};

// Runs TableExistsQuery through scalar (which returns the first value of the first row, or
// nothing for no row or NULL) and says what holds the name. Dialect::None runs nothing and
// finds nothing. What scalar throws passes on.
TableCheck CheckTableName(Dialect dialect, std::string_view table, bool backslashesLiteral,
    const std::function<std::optional<std::string>(const std::string&)>& scalar);

// Enclosed in single quotes, every single quote inside doubled.
std::string Quoted(std::string_view text);
// A value of the file as a message shows it: Quoted, and cut to its first 40 characters ("…"
// after them) when longer.
std::string ShownValue(std::string_view value);

struct SummaryInput {
    std::string Description; // the profile's descr
    std::string Database; // the profile's database
    std::string Table;
    std::string SourcePath;
    bool Create = false;
    bool Empty = false;
    bool Bulk = false; // the bulk mode: one transaction, all or nothing
};

// The lines of the operations summary, in order; longText (LongTextLine of the new table's
// columns) follows the creation.
std::vector<std::string> Summary(const SummaryInput& input, const std::string& longText = {});

// Thrown by CheckColumnNames; its message names the column's position (from 1) and its text.
class InvalidColumnName : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for one or more of ASCII letters, digits, '_', '$', '#' and bytes of 128 or more, the
// first being a letter, '_' or a byte of 128 or more.
bool IsPlainIdentifier(std::string_view name);

// Throws InvalidColumnName for the first column whose name is not a plain identifier.
void CheckColumnNames(const std::vector<std::string>& names);

// Thrown by CheckDestinationName; its message (in Italian) quotes the name and says what a
// name may be.
class InvalidTableName : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for one name, or a schema and a name separated by a dot, each a plain identifier or a
// name in double quotes (a double quote inside written twice, no zero byte); blanks around the
// whole are allowed. Such a name goes into the statements as typed and stays one name there.
bool IsTableName(std::string_view table);

// Throws InvalidTableName when !IsTableName(table).
void CheckDestinationName(std::string_view table);

// "delete from " and the table name.
std::string DeleteStatement(std::string_view table);

// A value as a character literal, byte for byte: single quotes doubled, and backslashes doubled
// too when the server does not read them literally.
std::string ValueLiteral(std::string_view value, bool backslashesLiteral);

// The insert statement for one record, one entry per line; values are the record's field texts
// in column order. With nulls, a value whose entry is non-zero goes as NULL.
std::vector<std::string> InsertStatement(std::string_view table,
    const std::vector<std::string>& columns, const std::vector<std::string>& values,
    bool backslashesLiteral);

// The same into `sql`, whose lines' storage is reused: the form for a loop over many records.
void InsertStatementInto(std::vector<std::string>& sql, std::string_view table,
    const std::vector<std::string>& columns, const std::vector<std::string_view>& values,
    bool backslashesLiteral, const std::vector<char>* nulls = nullptr);

// "Importati N su M".
std::string StatusText(long long sent, long long total);

} // namespace porting
