#pragma once

// Before anything is sent into an existing table: its columns read from the server's catalog,
// and every value of the source tried against the column it goes to.

#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/value_conversion.h"
#include "table/csv_dataset.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porting {

// The columns of the table of that name, as its server's catalog describes them; empty when
// there is no such table. Connects first when the connection is closed; throws EDatabaseError
// when the server cannot be reached or refuses the query.
std::vector<TableColumn> ReadTableColumns(TDbConnection& connection, std::string_view table);

// The catalog's one-value answer about `table` to the query `compose` writes for the
// connection's server, connected first; nothing for a connection of no known kind. Throws
// EDatabaseError.
std::optional<std::string> CatalogAnswer(TDbConnection& connection, std::string_view table,
    std::string (*compose)(Dialect dialect, std::string_view table, bool backslashesLiteral));

// The import's columns against the table they go into.
struct TableFit {
    std::vector<TableColumn> Table; // as its server's catalog describes it; empty: no such table
    std::vector<ImportColumn> Columns; // fitted to the table (FitToTable), as given without one
    std::vector<std::string> Problems; // why the import cannot start (DestinationProblems)
    // With no such table, when the schema named before the table's name does not exist either
    // (asked of PostgreSQL): what to tell the user, in Italian. Empty otherwise.
    std::string MissingSchema;
};

// Reads the table's columns (ReadTableColumns) and fits the import's columns to them. Throws
// EDatabaseError as ReadTableColumns.
TableFit FitToExistingTable(
    TDbConnection& connection, std::string_view table, std::vector<ImportColumn> columns);

// Told how many records were tried, of how many; answers false to stop.
using CheckProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// What the source's values cannot become in the table's columns, in Italian, a line for each
// column and kind of fault, naming the file line and the value of the first and the lines of
// a few more: a value that is not the column's number or date, an empty value for a column
// that takes no NULL, a number too large for the column or with more decimals than it keeps
// (unless the column rounds them, ImportColumn::Round), a text longer than the column. `columns` are fitted to the
// table (FitToTable); a column the table lacks is left to DestinationProblems. Walks the
// source from record firstRecord (from 1) to its end; stopped by progress, it gives what was
// found so far.
std::vector<std::string> ValueProblems(TLineDataSet& source,
    const std::vector<ImportColumn>& columns, const std::vector<TableColumn>& table,
    Dialect dialect, long long firstRecord = 1, const CheckProgress& progress = {});
// The same over records read elsewhere (a file read in pieces).
std::vector<std::string> ValueProblems(ImportRecords& source,
    const std::vector<ImportColumn>& columns, const std::vector<TableColumn>& table,
    Dialect dialect, long long firstRecord = 1, const CheckProgress& progress = {});

} // namespace porting
