#pragma once

// Names for the destination's columns from the names a file's header gives them. People write
// headers such as "Ragione sociale;Città;Cod. fiscale;Importo (€)": names that no server takes
// as they stand. The import proposes a usable name for each, while the grid keeps showing what
// the file says.

#include "porting/porting.h"

#include <string>
#include <string_view>
#include <vector>

namespace porting {

// True for a word that the dialect's server reserves (compared ignoring ASCII case): such a name
// cannot stand unquoted as a column's name. Dialect::None: reserved by either server.
bool IsReservedWord(std::string_view name, Dialect dialect);

// One usable name per file column, in order. When every name is a plain identifier
// (IsPlainIdentifier) in valid UTF-8, none is a word the dialect reserves and no two are equal
// ignoring ASCII case, the names are returned unchanged. Otherwise each name becomes: letters
// without their accents and in lower case, every run of other characters one '_' (none at the
// ends), "c_" in front of a leading digit, '_' after a reserved word, at most 63 bytes; a name left
// empty becomes "colonna_N" (N its position from 1); a name met again becomes "name_2", "name_3"...
// Either way a name equal to "idkey" ignoring case, the key of a new table, becomes "idkey_2" (or
// the next number free).
std::vector<std::string> ProposedColumnNames(
    const std::vector<std::string>& fileNames, Dialect dialect);

// How the destination's columns are named from the file's: the proposed usable names, or the
// names exactly as the header writes them.
enum class ColumnNaming { Proposed, AsWritten };

// The name as a quoted identifier, to stand in a statement exactly as written: in double quotes
// with every double quote inside doubled (PostgreSQL; Dialect::None likewise), in brackets with
// every closing bracket inside doubled (SQL Server).
std::string QuotedIdentifier(std::string_view name, Dialect dialect);

// One quoted identifier per file column, in order, holding the name exactly as the file writes
// it, cut to what the server keeps (63 bytes on PostgreSQL, 128 characters on SQL Server, at a
// character's end) and without zero bytes; a name left empty, or not valid UTF-8, gets its
// proposed name instead (ProposedColumnNames); a name met again (as the server compares names)
// gets "_2", "_3"...; a name equal to the new table's key ignoring case gets its proposed name
// too.
std::vector<std::string> AsWrittenColumnNames(
    const std::vector<std::string>& fileNames, Dialect dialect);

// ProposedColumnNames or AsWrittenColumnNames.
std::vector<std::string> ColumnNamesFor(
    const std::vector<std::string>& fileNames, Dialect dialect, ColumnNaming naming);

// "colonna_1" ... "colonna_N": the names of the columns of a file without a header line.
std::string NumberedColumnName(std::size_t position);
// What NumberedColumnName puts before the position.
inline constexpr std::string_view NumberedColumnPrefix = "colonna_";

} // namespace porting
