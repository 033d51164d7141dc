#pragma once

// The names of a run as its server would take them, checked before connecting: a server cuts a
// name longer than it keeps (PostgreSQL silently, at 63 bytes) or refuses it, refuses a reserved
// word as a table's name, two values for one column and more columns than a table may have.
// Said here, in Italian, those are the user's mistakes with nothing sent, not a failed run.

#include "porting/import_engine.h"
#include "porting/porting.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace porting {

// One part of a dotted name as written: its text (inside the quotes, a doubled quote read as
// one) and whether it was in double quotes.
struct NamePart {
    std::string Text;
    bool Quoted = false;
};

// The parts of a table name as IsTableName takes it (schema first), blanks around it dropped.
std::vector<NamePart> TableNameParts(std::string_view table);

// True for a name in double quotes, or in brackets as SQL Server quotes one: at least one
// character inside, every closing quote inside doubled, no zero byte.
bool IsQuotedName(std::string_view name);
// The text of a quoted name (IsQuotedName); any other name as it is.
std::string UnquotedName(std::string_view name);
// The name in double quotes, every quote inside doubled.
std::string QuotedName(std::string_view text);
// A column name as a statement may hold it: a plain identifier or a quoted name.
bool IsColumnName(std::string_view name);
// A column type written by hand, as a table definition may hold it: letters, digits, blanks,
// parentheses and commas ("numeric(14,2)", "double precision"), not empty.
bool IsColumnType(std::string_view type);

// The longest name the dialect's server keeps: 63 bytes (PostgreSQL), 128 characters (SQL
// Server); 0 for Dialect::None (no limit known).
std::size_t NameLimit(Dialect dialect);
// The most columns a table of the dialect's server may have: 1600 (PostgreSQL), 1024 (SQL
// Server); 0 for Dialect::None.
std::size_t ColumnLimit(Dialect dialect);

// The key column every new table gets (TableDefinition).
inline constexpr std::string_view KeyColumnName = "idkey";

// What the server would cut, refuse or mix up in these names, in Italian, one line each, empty
// when nothing: a table, schema or column name longer than NameLimit; an unquoted table or
// column name that the dialect reserves; two columns of the import going to the same table
// column (as the server compares names); more columns than ColumnLimit (the key of a new table
// counted with `create`); with `create`, a column named as the key. fieldNames are the source's
// column names, by ImportColumn::Field, for the messages.
std::vector<std::string> NameProblems(Dialect dialect, std::string_view table,
    const std::vector<ImportColumn>& columns, const std::vector<std::string>& fieldNames,
    bool create);

} // namespace porting
