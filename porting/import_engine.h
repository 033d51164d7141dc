#pragma once

// The import run: the records of the source table go into the destination table, after the
// table is created (when asked and missing) and emptied (when asked). The engine knows nothing
// of windows or terminals: it reports progress to a sink, whose answer can stop the run, and
// returns what happened. The window and the command line drive the same engine.
//
// Per record, one record is one insert statement. The statements go out without waiting for
// each answer where the client library allows (PostgreSQL's pipeline mode; SQL Server's batches
// of many statements), committed in groups;
// the table never shows it: after a failure the records before the failed one are stored, no
// other, and the run can go on from the failed record without sending them again
// (ImportOptions::FirstRecord). In bulk, the create, the emptying and every
// record go in one transaction: all of them stay, or none.

#include "porting/column_names.h"
#include "porting/import_records.h"
#include "porting/porting.h"
#include "table/value_formats.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TDbConnection;
class TDbQuery;
class TLineDataSet;

namespace porting {

// How the records travel. Each mode has its own loop in the engine.
enum class ImportMode {
    PerRecord, // one insert statement per record; stored as if each were committed alone
    // COPY (PostgreSQL) or bulk copy (SQL Server), with the create and the emptying, in one
    // transaction: a failure or a cancel leaves the table as it was before the run. No reject
    // file: a refused record fails the whole run.
    Bulk,
};

// One column of the destination table and the source field whose values fill it.
struct ImportColumn {
    int Field = 0; // the source table's field, from 0
    std::string Name; // the destination's column, as the statements name it
    // What the values become on the way (ConvertValue): Text sends them byte for byte; a number
    // or a date is read as written in the file (Numbers, Dates) and sent in the server's own
    // form, an empty value as NULL. Into an existing table the engine sets it from the table's
    // column types.
    TValueKind Convert = TValueKind::Text;
    TNumberStyle Numbers = TNumberStyle::Italian;
    TDateOrder Dates = TDateOrder::DayMonthYear;
    bool TwoDigitYears = false; // dates may be written with two-digit years ("05/12/26")
    // The column's type in a new table; empty: varchar of the source field's size.
    std::string Type;
    // A number with more decimals than the column's Type keeps ("numeric(12,2)": 2) is a value
    // that does not fit, unless this is set: then it is rounded to them (half away from zero,
    // as the servers round) before it is sent.
    bool Round = false;
};

// Per record through a pipeline: the records committed together (one transaction a group: the
// round trip to the server is waited for once a group, never once a record), and the
// statements sent and not yet answered, at most. Chosen from bench/import's figures: smaller
// ones fall behind through a delay of 2.5 ms each way, larger ones gain nothing; these leave
// room for a round trip of some 50 ms at 20,000 records a second.
constexpr long long PipelineGroupRecords = 1000;
constexpr std::size_t PipelineWindow = 2000;
// SQL Server: the records of one batch (one round trip, one transaction), unless its text
// reaches the component's limit first (2 MB). Chosen from bench/import's figures (see the
// README): smaller batches fall behind through a delay of 2.5 ms each way.
constexpr long long BatchGroupRecords = 8000;

// What the import does with the rows the table already holds.
enum class TableMode {
    Append, // "Aggiungi": every record inserted
    Empty, // "Svuota e importa": the table emptied first (ImportOptions::Empty), then inserted
    Upsert, // "Aggiorna o aggiungi": a record whose key is in the table updates that row
    OnlyNew, // "Aggiungi solo i nuovi": a record whose key is in the table is passed over
};

struct ImportOptions {
    ImportMode Mode = ImportMode::PerRecord;
    // The destination table's name as typed; every statement holds it unquoted.
    std::string Table;
    // Create step: send Definition (TableDefinition's lines) unless the table exists. An empty
    // Definition is refused by the query ("SQL Query is empty").
    bool Create = false;
    std::vector<std::string> Definition;
    // The destination's columns, in the order the statements list them; empty: every field of
    // the source under its own name (ColumnNames).
    std::vector<ImportColumn> Columns;
    // Emptying step: "delete from" the table before the first record.
    bool Empty = false;
    // The record (from 1, in file order) the run starts at. The create and emptying steps run
    // only when this is 1: a run that goes on after a failure must not undo what was stored.
    long long FirstRecord = 1;
    // Records of this source already stored by earlier runs: where the counts start.
    long long StoredBefore = 0;
    // With a reject file, a record the server refuses (or that is not valid UTF-8) is not a
    // failure: its lines go byte for byte to RejectFile (created with the source's header line
    // first), its file line and the reason to RejectLog, and the run goes on. Both files are
    // appended to when the run starts after record 1.
    std::string RejectFile;
    std::string RejectLog;
    // Upsert and OnlyNew go by Key, destination columns (as Columns names them) that identify
    // a row: the statements say per record what it did (ImportProgress's Inserted, Updated,
    // Passed); in bulk the records go into a temporary table first, and one statement moves
    // them. Append and Empty send the plain inserts (Empty is the emptying step above).
    TableMode Into = TableMode::Append;
    std::vector<std::string> Key;
};

struct ImportProgress {
    long long Stored = 0; // records of the source in the table, StoredBefore included
    long long Rejected = 0; // records written to the reject file by this run
    long long Rounded = 0; // values of the stored records rounded (ImportColumn::Round)
    long long Position = 0; // records handled so far (the last one's number)
    long long Total = 0; // records in the source
    long long FirstRecord = 1;
    double Elapsed = 0; // seconds since this run started
    // By a key: of this run's records in the table, those inserted and those that updated
    // their row, and those passed over as their key was there (committed ones only).
    long long Inserted = 0;
    long long Updated = 0;
    long long Passed = 0;
};

// Receives the progress after the steps and after every record, on the thread that runs the
// engine (per record: as the server's answers come). Returning false stops the run; per record
// the records already sent are answered and committed first, and the counts say exactly what
// is stored.
class ImportSink {
public:
    virtual ~ImportSink() = default;
    virtual bool Progress(const ImportProgress& progress) = 0;
    // The destination's columns as the run sends them (fitted to an existing table's types),
    // before the first record.
    virtual void Columns(const std::vector<ImportColumn>& columns) { (void)columns; }
};

enum class ImportOutcome { Completed, Cancelled, Failed };

// Where a failed run stopped.
// Bulk: a bulk run failed without the server naming a record (at its start or its commit).
// Columns: the destination table cannot take the import's columns (found before any record).
enum class ImportStep { None, Connect, Create, Empty, Columns, Record, RejectFile, Bulk };

struct ImportResult {
    ImportOutcome Outcome = ImportOutcome::Completed;
    ImportProgress Counts; // as last reported
    // The record to go on from: the failed one, or the one after the last handled.
    long long NextRecord = 1;
    ImportStep Step = ImportStep::None;
    // For a failed record: its number, the file line it starts on, and for a value that is not
    // UTF-8 the column's name.
    long long FailedRecord = 0;
    int FailedLine = 0;
    std::string FailedColumn;
    // For a value that does not convert to its column's number or date: why, in Italian
    // (InvalidValueText); FailedColumn is then empty.
    std::string FailedValue;
    // The failure's message as the database component (or the file system) gave it.
    std::string Message;
    // True when the connection was lost (or given up): going on opens it again.
    bool ConnectionLost = false;
    // True when the connection went while the failed record's statement, or the commit of the
    // group it was sent in, waited for its answer and the server did not say it ended the
    // session (PostgreSQL's FATAL, which aborts the transaction): the server may have stored
    // that record (that group) all the same.
    bool RecordFateUnknown = false;
    // With RecordFateUnknown: the last record whose fate is unknown. Records sent together
    // (FailedRecord to this one) were committed all or none. Any way of sending records reports
    // such a range here (see MarkFateUnknown).
    long long FateUnknownLast = 0;
    // With RecordFateUnknown: a query whose one value counts the rows of the table that hold
    // the values of record FailedRecord as the statements wrote them (0: the range is not
    // there). Empty when it could not be composed.
    std::string FateQuery;
    // When the connection went while a group's commit waited for its answer and the server,
    // asked on a new connection, told what became of it: the group's records, and whether they
    // are in the table (the counts then include them). 0 when nothing was asked.
    long long AskedFirst = 0;
    long long AskedLast = 0;
    bool AskedStored = false;
    // The run was a bulk one: whatever its outcome short of Completed, nothing of it stayed.
    bool Bulk = false;
    // The run created the destination table.
    bool TableMade = false;
};

// What a completed run of a source without records did: "Il file non ha record: creata la
// tabella 't' vuota." or "... nessun record da importare nella tabella 't'."
std::string NoRecordsText(const ImportResult& result, std::string_view table);

// Records `first` to `last` were sent together and the server may or may not have stored them
// (all or none): the result says so, with the query that tells (composed from the record's
// values as the statements write them).
void MarkFateUnknown(ImportResult& result, long long first, long long last, std::string query);

// The query of ImportResult::FateQuery for one record's values (converted as sent; with nulls,
// a non-zero entry is NULL): "select count(*) from T where c = '...' and ...". Columns that
// convert their values compare with the value cast to their Type. Control bytes in a value are
// written as chr(n) (CHAR(n) on SQL Server) so that the query can be shown as it is.
std::string RecordCountQuery(Dialect dialect, std::string_view table,
    const std::vector<ImportColumn>& columns, const std::vector<std::string_view>& values,
    const std::vector<char>* nulls, bool backslashesLiteral);

class ImportEngine {
public:
    // The source table must be open; its cursor moves. The connection is opened when needed.
    ImportEngine(TDbConnection& connection, TLineDataSet& source, ImportOptions options);
    // The same over records read elsewhere (a file read in pieces), which must outlive the run.
    ImportEngine(TDbConnection& connection, ImportRecords& records, ImportOptions options);

    // Runs the import. A caller whose source table has views attached suspends their
    // notifications (DisableControls) around the run, on the views' own thread. Failures of the
    // server, of the connection, of a value's encoding and of the reject files end up in the
    // result; what else is thrown (a table error, memory) is truly unexpected and passes through.
    ImportResult Run(ImportSink* sink = nullptr);

private:
    struct TRun;
    void RunSteps();
    void RunPerRecord(TRun& run);
    void RunBulk(TRun& run);
    // FOptions.Columns, or every source field under its own name.
    std::vector<ImportColumn> Destination() const;
    // Destination() fitted to the table the server has (its number and date columns convert
    // their values), unless this run created it; TStop (Columns) when the table cannot take them.
    std::vector<ImportColumn> FittedDestination();
    // True when the destination table is there (the create step leaves it alone then).
    bool TableExists(TDbQuery& query);

    TDbConnection& FConnection;
    std::unique_ptr<ImportRecords> FOwnRecords; // over the table given
    ImportRecords& FRecords;
    ImportOptions FOptions;
    bool FTableMade = false; // this run sent the definition
};

// Copies the current profile of a profile table (columns host, user, pass, database, port,
// dbtype) into the connection, in this order; a failure (a port that is not a number) stops
// the sequence where it happens.
void ApplyProfile(TLineDataSet& profiles, TDbConnection& connection);

// The source's column names, in order.
std::vector<std::string> ColumnNames(const TLineDataSet& source);

// Each source field under the name given for it, in order.
std::vector<ImportColumn> ImportColumns(const std::vector<std::string>& names);

// Each source field under the name proposed for it (ProposedColumnNames), or under its name as
// the file writes it (AsWrittenColumnNames), in order.
std::vector<ImportColumn> ProposedColumns(const TLineDataSet& source, Dialect dialect,
    ColumnNaming naming = ColumnNaming::Proposed);

// The columns of a new table for these: each sized as the source field that fills it.
std::vector<Column> DefinitionColumns(
    const TLineDataSet& source, const std::vector<ImportColumn>& columns);

// A message as it is shown: tabs and runs of blanks made one blank, blanks at the ends of lines
// and empty lines dropped, line breaks (LF, CR LF, CR) made LF.
std::string PlainText(std::string_view message);

// The server's words of a database error message: PlainText without the component's
// "SQL Error: " prefix.
std::string ServerWords(std::string_view message);

// "1234 record/s, mancano 0:42" (the rate and the time left) for a run in progress; empty
// before the rate is known.
std::string RateText(const ImportProgress& progress);

// "Interrotto: importati N su M".
std::string InterruptedText(long long stored, long long total);

// The reject file and its log beside a source file: "clienti.csv" gives
// "clienti.scartati.csv" and "clienti.scartati.log" (and so does "clienti.csv.gz").
std::pair<std::string, std::string> RejectFilesFor(const std::string& sourcePath);

// The message, in Italian, of a run that did not complete (for the window and the command
// line alike). resumeHint tells how to go on from the failed record.
std::string FailureText(
    const ImportResult& result, const std::string& table, const std::string& resumeHint);

} // namespace porting
