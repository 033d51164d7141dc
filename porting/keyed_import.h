#pragma once

// Importing into a table that already holds rows, by a key: what a record does to the row of
// the same key ("Aggiorna o aggiungi" updates it, "Aggiungi solo i nuovi" leaves it), the
// statements that do it per record and in bulk, the table's unique keys read from its catalog,
// and what the file's keys look like against the table before anything is sent.

#include "porting/import_engine.h"
#include "porting/porting.h"
#include "porting/repeated_keys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TDbConnection;
class TLineDataSet;

namespace porting {

// The command line's names: "append", "empty", "upsert", "new".
std::optional<TableMode> TableModeFromName(std::string_view name);
std::string TableModeName(TableMode mode);
// The window's captions, in the order of the enumeration.
std::string TableModeCaption(TableMode mode);
inline bool IsKeyed(TableMode mode)
{
    return mode == TableMode::Upsert || mode == TableMode::OnlyNew;
}

// A primary key or a unique index of a table: its columns as the catalog names them.
struct UniqueKey {
    bool Primary = false;
    std::vector<std::string> Columns;
};

struct KeyCatalog {
    int ServerVersion = 0; // PostgreSQL's server_version_num (90500 for 9.5); 0 for SQL Server
    std::vector<UniqueKey> Keys; // the primary key first
};

// One query whose single value lists the table's primary key and unique indexes (not partial,
// not on expressions): a first line with the server's version number, then a line per key,
// 'p' or 'u' and its columns, separated by tabs. The table must exist. The name reaches the
// query only as a quoted literal.
std::string UniqueKeysQuery(Dialect dialect, std::string_view table, bool backslashesLiteral);
KeyCatalog ParseUniqueKeys(Dialect dialect, std::string_view answer);
// Runs UniqueKeysQuery; throws EDatabaseError.
KeyCatalog ReadUniqueKeys(TDbConnection& connection, std::string_view table);

// The key to propose: the primary key, or else the first unique index, whose columns all
// receive a column of the import; the names as the import's columns write them. Empty: none.
std::vector<std::string> ProposedKey(
    const KeyCatalog& catalog, const std::vector<ImportColumn>& columns, Dialect dialect);

// How the keyed statements are made for one run.
struct KeyPlan {
    porting::Dialect Server = porting::Dialect::None;
    TableMode Mode = TableMode::Append;
    std::string Table;
    std::vector<std::string> Columns; // the import's columns, in the statements' order
    std::vector<std::size_t> Key; // the key's columns, indexes into Columns
    bool Unique = false; // a unique key of the table lies within the key: one row a key
    bool Conflict = false; // PostgreSQL 9.5 on, a unique key on exactly the key: ON CONFLICT
};

// The plan for a keyed mode, or a message (Italian) saying why there is none: no key, a key
// column that no column of the import fills (the names are compared as the server folds them).
struct KeyPlanResult {
    KeyPlan Plan;
    std::string Problem;
};
KeyPlanResult PlanKeys(Dialect dialect, TableMode mode, std::string_view table,
    const std::vector<ImportColumn>& columns, const std::vector<std::string>& key,
    const KeyCatalog& catalog);

// "la chiave (codice, anno)": for messages.
std::string KeyText(const KeyPlan& plan);

// Said before anything is sent when no unique key of the table lies within the key (empty
// otherwise): which rows "the row of the key" means is then up to the data.
std::string NoUniqueKeyWarning(const KeyPlan& plan);

// Per record: the statement for one record (lines as TDbQuery::SQL, whose storage is reused),
// its values in the order of the plan's columns; with nulls, a non-zero entry goes as NULL.
// The statement answers 'I' when it inserted the record, 'U' when it updated the row, and
// nothing otherwise (a row left alone, or updated by a form that says nothing); on SQL Server
// it gives one row whatever it did ('N' for a record passed over).
void KeyedStatementInto(std::vector<std::string>& sql, const KeyPlan& plan,
    const std::vector<std::string_view>& values, bool backslashesLiteral,
    const std::vector<char>* nulls = nullptr);

enum class KeyedOutcome { Inserted, Updated, Passed };
// What a record did, from its statement's answer (empty: none).
KeyedOutcome KeyedAnswer(const KeyPlan& plan, std::string_view value);

// In bulk: the records are copied into a temporary table of the same columns (StagingTable,
// made by StagingDefinition inside the load's transaction, gone with it), then one statement
// moves them into the table as the mode says, answering "inserted,updated".
std::string StagingTable(Dialect dialect);
std::vector<std::string> StagingDefinition(const KeyPlan& plan);
std::vector<std::string> KeyedMoveStatement(const KeyPlan& plan);
// "12,7": inserted, updated; nothing for another answer.
std::optional<std::pair<long long, long long>> MoveCounts(const std::optional<std::string>& value);

// Before the import: what the table holds, and how many of the file's records have a key that
// is already in it (the keys copied into a temporary table that the transaction drops).
struct TableContents {
    long long Rows = -1; // -1: not known
    long long KeysFound = -1; // -1: not asked (no key) or not known
};
std::string TableRowsQuery(std::string_view table);
// The statement that counts the staged keys found in the table (after the keys' copy).
std::vector<std::string> KeysFoundStatement(const KeyPlan& plan);

// Reads the table's rows and, for a plan of a keyed mode, copies the file's keys (from record
// firstRecord on; `columns` fitted to the table) into a temporary table to count those the
// table has. Throws EDatabaseError; a key value that does not convert is left out.
TableContents ReadTableContents(TDbConnection& connection, TLineDataSet& source,
    const std::vector<ImportColumn>& columns, const KeyPlan& plan, long long firstRecord = 1);
// The same over records read elsewhere (a file read in pieces).
TableContents ReadTableContents(TDbConnection& connection, ImportRecords& source,
    const std::vector<ImportColumn>& columns, const KeyPlan& plan, long long firstRecord = 1);

// The summary's lines for these contents: "La tabella 'x' contiene già 200 righe: i record
// saranno aggiunti" and, with a key, "120 delle chiavi dei 300 record del file sono già nella
// tabella: quei record aggiorneranno le righe". Empty when nothing is known.
std::vector<std::string> ContentsLines(const TableContents& contents, std::string_view table,
    TableMode mode, const KeyPlan* plan, long long records);

// "aggiunti 3, aggiornati 2, già presenti e saltati 0": a keyed run's counts.
std::string KeyedCountsText(const ImportProgress& counts);

// The file's records whose key another record before them already has, a line for each of the
// first few, naming both file lines: the key would name two records. The memory it takes stays
// within the limits whatever the number of records (see TRepeatedKeys); runsWritten, when set,
// is told how many sorted runs went to scratch files. Throws std::runtime_error when those
// cannot be written. The cursor is left anywhere.
std::vector<std::string> DuplicateKeyProblems(TLineDataSet& source,
    const std::vector<ImportColumn>& columns, const KeyPlan& plan, long long firstRecord = 1);
std::vector<std::string> DuplicateKeyProblems(ImportRecords& source,
    const std::vector<ImportColumn>& columns, const KeyPlan& plan, long long firstRecord = 1,
    const RepeatedKeyLimits& limits = {}, long long* runsWritten = nullptr);

} // namespace porting
