#include "porting/import_engine.h"

#include "db/db_bulk_load.h"
#include "db/db_connection.h"
#include "db/db_pipeline.h"
#include "porting/column_names.h"
#include "porting/connection_advice.h"
#include "porting/destination_check.h"
#include "porting/keyed_import.h"
#include "porting/porting.h"
#include "porting/reject_writer.h"
#include "porting/value_conversion.h"
#include "table/csv_dataset.h"
#include "table/file_access.h"
#include "table/utf8.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace porting {

namespace {

using Clock = std::chrono::steady_clock;

// A failure that ends the run at a step; the result is filled from it.
struct TStop {
    ImportStep Step;
    std::string Message;
};

std::vector<std::string> Names(const std::vector<ImportColumn>& columns)
{
    std::vector<std::string> names;
    for (const ImportColumn& column : columns)
        names.push_back(column.Name);
    return names;
}

std::string Count(long long n)
{
    return std::to_string(n);
}

// Opens the connection when it is not open (a first run, or going on after it was lost).
void EnsureConnected(TDbConnection& connection)
{
    if (connection.Connected())
        return;
    try {
        connection.Connect();
    } catch (const EDatabaseError& e) {
        throw TStop { ImportStep::Connect, e.what() };
    }
}

// For a run by a key: how its statements are made, the table's unique keys read from its
// catalog (a table this run made has none yet). Nothing for the other modes.
std::optional<KeyPlan> KeyedPlan(TDbConnection& connection, const ImportOptions& options,
    bool tableMade, const std::vector<ImportColumn>& destination)
{
    if (!IsKeyed(options.Into))
        return std::nullopt;
    const Dialect dialect = DialectOf(connection.Protocol());
    KeyCatalog catalog;
    if (!tableMade) {
        try {
            catalog = ReadUniqueKeys(connection, options.Table);
        } catch (const EDatabaseError& e) {
            throw TStop { ImportStep::Columns, e.what() };
        }
    }
    KeyPlanResult planned
        = PlanKeys(dialect, options.Into, options.Table, destination, options.Key, catalog);
    if (!planned.Problem.empty())
        throw TStop { ImportStep::Columns, planned.Problem };
    return planned.Plan;
}

// Adds what a record's statement did to the counts.
void CountKeyed(ImportProgress& counts, KeyedOutcome outcome, long long n = 1)
{
    switch (outcome) {
    case KeyedOutcome::Inserted:
        counts.Inserted += n;
        break;
    case KeyedOutcome::Updated:
        counts.Updated += n;
        break;
    case KeyedOutcome::Passed:
        counts.Passed += n;
        break;
    }
}

} // namespace

struct ImportEngine::TRun {
    ImportSink* Sink = nullptr;
    Clock::time_point Start = Clock::now();
    ImportResult Result;
    std::unique_ptr<TRejectWriter> Rejects;

    ImportProgress& Counts() { return Result.Counts; }

    // False when the sink asks to stop.
    bool Report()
    {
        Counts().Elapsed = std::chrono::duration<double>(Clock::now() - Start).count();
        return !Sink || Sink->Progress(Counts());
    }
};

ImportEngine::ImportEngine(TDbConnection& connection, TLineDataSet& source, ImportOptions options)
    : FConnection(connection)
    , FOwnRecords(TableRecords(source))
    , FRecords(*FOwnRecords)
    , FOptions(std::move(options))
{
}

ImportEngine::ImportEngine(TDbConnection& connection, ImportRecords& records, ImportOptions options)
    : FConnection(connection)
    , FRecords(records)
    , FOptions(std::move(options))
{
}

ImportResult ImportEngine::Run(ImportSink* sink)
{
    TRun run;
    run.Sink = sink;
    ImportProgress& counts = run.Counts();
    counts.Total = FRecords.Count();
    counts.FirstRecord = FOptions.FirstRecord;
    counts.Stored = FOptions.StoredBefore;
    counts.Position = FOptions.FirstRecord - 1;
    run.Result.NextRecord = FOptions.FirstRecord;
    try {
        const bool bulk = FOptions.Mode == ImportMode::Bulk;
        if (FOptions.FirstRecord <= 1 && !bulk)
            RunSteps();
        if (!FOptions.RejectFile.empty() && !bulk)
            run.Rejects = std::make_unique<TRejectWriter>(FOptions.RejectFile, FOptions.RejectLog,
                FOptions.FirstRecord > 1, FRecords.HeaderBytes(), FRecords.Encoding(),
                FRecords.ByteOrderMark());
        if (run.Rejects && !run.Rejects->Error().empty())
            throw TStop { ImportStep::RejectFile, run.Rejects->Error() };
        switch (FOptions.Mode) {
        case ImportMode::PerRecord:
            RunPerRecord(run);
            break;
        case ImportMode::Bulk:
            RunBulk(run);
            break;
        }
    } catch (const TStop& stop) {
        run.Result.Outcome = ImportOutcome::Failed;
        run.Result.Step = stop.Step;
        run.Result.Message = stop.Message;
        run.Result.ConnectionLost = run.Result.ConnectionLost
            || (stop.Step != ImportStep::RejectFile && !FConnection.Connected());
    }
    if (run.Rejects) {
        run.Rejects->Finish();
        if (run.Result.Outcome != ImportOutcome::Failed && !run.Rejects->Error().empty()) {
            run.Result.Outcome = ImportOutcome::Failed;
            run.Result.Step = ImportStep::RejectFile;
            run.Result.Message = run.Rejects->Error();
        }
    }
    run.Result.TableMade = FTableMade;
    return run.Result;
}

std::string NoRecordsText(const ImportResult& result, std::string_view table)
{
    return result.TableMade
        ? "Il file non ha record: creata la tabella " + Quoted(table) + " vuota."
        : "Il file non ha record: nessun record da importare nella tabella " + Quoted(table) + ".";
}

void ImportEngine::RunSteps()
{
    TDbQuery query(FConnection);
    const auto step = [&](ImportStep which, const std::function<void()>& action) {
        EnsureConnected(FConnection);
        try {
            action();
        } catch (const EDatabaseError& e) {
            throw TStop { which, e.what() };
        }
    };
    if (FOptions.Create) {
        step(ImportStep::Create, [&] {
            if (!TableExists(query)) {
                query.SQL() = FOptions.Definition;
                query.ExecSQL();
                FTableMade = true;
            }
        });
    }
    if (FOptions.Empty) {
        step(ImportStep::Empty, [&] {
            query.SQL() = { DeleteStatement(FOptions.Table) };
            query.ExecSQL();
        });
    }
}

bool ImportEngine::TableExists(TDbQuery& query)
{
    // An existing table is left alone: the definition goes only to a missing table. Another
    // object holding the name (a view, a sequence) stops the run before anything is sent.
    const TableCheck check = CheckTableName(DialectOf(FConnection.Protocol()), FOptions.Table,
        FConnection.StandardConformingStrings(), [&](const std::string& sql) {
            query.SQL() = { sql };
            return query.ExecScalar();
        });
    if (check.Holder == NameHolder::OtherObject)
        throw TStop { ImportStep::Create, check.Message };
    return check.Holder == NameHolder::Table;
}

void ImportEngine::RunBulk(TRun& run)
{
    ImportProgress& counts = run.Counts();
    ImportResult& result = run.Result;
    result.Bulk = true;
    const long long first = FOptions.FirstRecord;
    const long long storedBefore = counts.Stored;
    // Nothing of a bulk run stays unless it completes: the counts go back to where they were.
    const auto undone = [&] {
        counts.Stored = storedBefore;
        counts.Rounded = 0;
        counts.Position = first - 1;
        result.NextRecord = first;
    };

    EnsureConnected(FConnection);
    std::vector<std::vector<std::string>> before;
    if (first <= 1) {
        TDbQuery query(FConnection);
        if (FOptions.Create) {
            bool exists = false;
            try {
                exists = TableExists(query);
            } catch (const EDatabaseError& e) {
                throw TStop { ImportStep::Create, e.what() };
            }
            if (!exists)
                before.push_back(FOptions.Definition);
            FTableMade = !exists;
        }
        if (FOptions.Empty)
            before.push_back({ DeleteStatement(FOptions.Table) });
    }
    // A source without records still gets its table created and emptied, in one transaction.
    const bool any = FRecords.GoTo(first);
    if (!any && first > 1)
        return; // nothing left to send
    TLineDataSet& source = FRecords.Table();

    const std::vector<ImportColumn> destination = FittedDestination();
    if (run.Sink)
        run.Sink->Columns(destination);
    const std::vector<std::string> columns = Names(destination);
    std::vector<std::string_view> values(columns.size());
    RecordConversion conversion(destination, DialectOf(FConnection.Protocol()));
    const std::optional<KeyPlan> keyed = KeyedPlan(FConnection, FOptions, FTableMade, destination);
    if (keyed)
        before.push_back(StagingDefinition(*keyed));
    TDbBulkLoad load(FConnection);
    bool stopWanted = false;
    try {
        load.Start(keyed ? StagingTable(keyed->Server) : FOptions.Table, columns, before,
            conversion.NullWhenEmpty());
        for (long long record = first, more = any; more; ++record) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                const TField& field = source.Fields(destination[i].Field);
                values[i] = field.AsStringView();
                if (FindInvalidUtf8(values[i]) != values[i].size()) {
                    load.Rollback();
                    undone();
                    result.FailedRecord = record;
                    result.FailedLine = source.FileLine();
                    result.FailedColumn = field.FieldName();
                    throw TStop { ImportStep::Record, {} };
                }
            }
            if (const int bad = conversion.Apply(values); bad >= 0) {
                load.Rollback();
                undone();
                result.FailedRecord = record;
                result.FailedLine = source.FileLine();
                result.FailedValue
                    = InvalidValueText(destination[std::size_t(bad)], values[std::size_t(bad)]);
                throw TStop { ImportStep::Record, {} };
            }
            load.Add(values);
            counts.Rounded += conversion.Rounded();
            counts.Position = record;
            counts.Stored = storedBefore + (record - first + 1);
            more = FRecords.Next();
            // The sink hears of every 256th record here: a bulk load is too fast to paint
            // each one, and a cancel still comes within a moment.
            if (record % 256 == 0 && more && !run.Report()) {
                load.Rollback();
                undone();
                result.Outcome = ImportOutcome::Cancelled;
                return;
            }
        }
        // The work after the copy takes as long as the load is large: a cancel still stops it.
        const auto stop = [&] {
            stopWanted = stopWanted || !run.Report();
            return stopWanted;
        };
        if (keyed) {
            // The move names no record: a failure of it is the load's, not one record's.
            const std::optional<std::string> moved
                = load.Commit({ KeyedMoveStatement(*keyed) }, stop);
            const long long records = counts.Position - first + 1;
            if (const auto inserted = MoveCounts(moved)) {
                counts.Inserted = inserted->first;
                counts.Updated = inserted->second;
                counts.Passed = std::max(0LL, records - inserted->first - inserted->second);
            }
        } else {
            load.Commit({}, stop);
        }
    } catch (const EBulkLoadError& e) {
        undone();
        if (stopWanted) {
            result.Outcome = ImportOutcome::Cancelled;
            return;
        }
        // A lost connection is no record's fault, even when the server was reading one.
        if (e.Record() == 0 || !FConnection.Connected())
            throw TStop { ImportStep::Bulk, e.what() };
        // The server counted the records of this load; the table finds the refused one's line.
        result.FailedRecord = first + e.Record() - 1;
        FRecords.GoTo(result.FailedRecord);
        result.FailedLine = FRecords.Table().FileLine();
        throw TStop { ImportStep::Record, e.what() };
    }
    result.NextRecord = counts.Position + 1;
    run.Report();
}

namespace {

// A group of records sent as one transaction.
struct TGroup {
    long long First;
    long long Last;
    bool Ended = false; // its end (the commit, or the drop) was sent
    bool Dropped = false; // ended without a commit
    bool Failed = false; // a record of it was refused or skipped: the server rolls it back
    std::string Transaction; // its transaction's id, as the server gave it; empty: not known
    ImportProgress Keyed; // by a key: what its records did (Inserted, Updated, Passed)
};

// The tag of the statement that asks a group's transaction id: no record's number.
constexpr long long TransactionTag = -1;

enum class GroupFate { Unknown, Stored, RolledBack };

// What became of the transaction `id` of a session that was lost with its commit unanswered,
// asked on a new connection (within the connection's time limits). A transaction still in
// progress belongs to the old session (server process `process`), which may yet get its
// commit: after a moment that session is ended, only while it is still the one running that
// transaction, so that the answer is final. Unknown when the server cannot be reached or
// cannot tell.
GroupFate AskTransaction(TDbConnection& connection, const std::string& id, long long process)
{
    using namespace std::chrono_literals;
    try {
        const unsigned long long number = std::stoull(id);
        const int limit = connection.StatementTimeout() > 0 ? connection.StatementTimeout() : 60;
        const auto deadline = Clock::now() + std::chrono::seconds(std::max(limit, 5));
        // A server that restarts, or a link that comes back, is waited for within the limit.
        for (;;) {
            try {
                connection.Connect();
                break;
            } catch (const EDatabaseError&) {
                if (Clock::now() + 500ms >= deadline)
                    throw;
            }
            std::this_thread::sleep_for(500ms);
        }
        TDbQuery query(connection);
        const auto patience = Clock::now() + 1s;
        bool ended = false;
        for (;;) {
            query.SQL() = { "select txid_status(" + std::to_string(number) + ")" };
            const std::optional<std::string> status = query.ExecScalar();
            if (!status)
                return GroupFate::Unknown; // too old for the server to remember
            if (*status == "committed")
                return GroupFate::Stored;
            if (*status == "aborted")
                return GroupFate::RolledBack;
            if (Clock::now() >= deadline)
                return GroupFate::Unknown;
            if (!ended && process > 0 && Clock::now() >= patience) {
                ended = true;
                // pg_stat_activity shows the transaction's id without its epoch.
                query.SQL()
                    = { "select pg_terminate_backend(pid) from pg_stat_activity where pid = "
                          + std::to_string(process) + " and CAST(backend_xid AS text) = '"
                          + std::to_string(number % 4294967296ULL) + "'" };
                query.ExecSQL();
            }
            std::this_thread::sleep_for(100ms);
        }
    } catch (const EDatabaseError&) {
        return GroupFate::Unknown;
    } catch (const std::logic_error&) {
        return GroupFate::Unknown; // an id that is no number
    }
}

GroupFate AskGroupFate(TDbConnection& connection, const std::string& id, long long process)
{
    if (connection.Connected() || id.empty())
        return GroupFate::Unknown;
    const GroupFate fate = AskTransaction(connection, id, process);
    connection.Disconnect(); // opened only to ask: going on opens it again, as after a loss
    return fate;
}

// A record that cannot be stored: refused by the server, or found unfit before sending.
struct TRefusal {
    long long Record;
    std::string Message; // the server's (or the component's) words
    std::string Column; // the column whose value is not UTF-8
    std::string Value; // what says that a value does not become its column's type
};

} // namespace

// Records go out without waiting for each answer, in groups that are each one transaction.
// What the table holds is as if each record went on its own: when record k is refused, the
// records sent after it are rolled back with its group (the server skips the rest of the
// group, and the group after it, if started, is dropped), the records of the group before k are
// sent again as a group of their own, and only then is k reported (or set aside, and the run
// goes on from k + 1). A group whose commit fails without naming a record is sent again one
// record a group, to find the record. On SQL Server a group is one batch sent at its end, and
// a failed one names no record: it is sent again in halves, down to the refused record alone.
// Without pipeline mode every group is one record, each committed on its own, as one statement
// at a time.
void ImportEngine::RunPerRecord(TRun& run)
{
    ImportProgress& counts = run.Counts();
    ImportResult& result = run.Result;
    const long long first = FOptions.FirstRecord;
    const long long total = counts.Total;
    if (first > total)
        return; // nothing left to send

    // The current record, moved to by its number.
    long long at = 0;
    const auto goTo = [&](long long record) {
        FRecords.GoTo(record);
        at = record;
    };
    TLineDataSet& source = FRecords.Table();

    EnsureConnected(FConnection);
    // The table's catalog is read before the statements go out without waiting.
    const std::vector<ImportColumn> destination = FittedDestination();
    if (run.Sink)
        run.Sink->Columns(destination);
    // Read before the pipeline opens: the connection serves nothing else while it is open.
    const std::optional<KeyPlan> keyed = KeyedPlan(FConnection, FOptions, FTableMade, destination);
    bool literalBackslashes = true;
    TDbPipeline pipeline(FConnection);
    bool pipelined = false;
    try {
        literalBackslashes = FConnection.StandardConformingStrings();
        pipelined = pipeline.Start();
    } catch (const EDatabaseError& e) {
        throw TStop { ImportStep::Connect, e.what() };
    }
    // Each group asks its transaction's id along with its statements, so that a commit left
    // unanswered by a lost connection can be asked about (txid_status, PostgreSQL 10 on).
    bool askIds = pipelined && DialectOf(FConnection.Protocol()) == Dialect::PostgreSQL
        && FConnection.ServerVersion() >= 100000;
    const long long process = FConnection.ServerProcess();
    // SQL Server: a group leaves whole at its end, as one batch, and one is answered before
    // the next goes; the window only has to hold the group in flight and the one being made.
    const bool batched = pipeline.HoldsGroups();
    const long long groupRecords = !pipelined ? 1
        : batched                             ? BatchGroupRecords
                                              : PipelineGroupRecords;
    const std::size_t window = !pipelined ? 1
        : batched                         ? std::size_t(2 * BatchGroupRecords + 4)
                                          : PipelineWindow;
    const std::vector<std::string> columns = Names(destination);
    std::vector<std::string_view> values(columns.size());
    RecordConversion conversion(destination, DialectOf(FConnection.Protocol()));
    std::vector<std::string> statement;

    long long done = first - 1; // records up to this one are committed, or set aside
    long long next = first; // the next record to send
    long long shown = first - 1; // the last record the progress showed
    long long alone = 0; // records up to this one go `aloneSize` a group
    long long aloneSize = 1;
    bool halved = false; // a batch failed in this round: its records go again in halves
    std::deque<TGroup> groups; // sent and not yet answered, in order
    std::optional<TRefusal> refusal; // the first record known refused after `done`
    // Values rounded in the records sent after `done` (record, how many), counted once stored.
    std::deque<std::pair<long long, int>> roundedAhead;
    long long roundingNoted = first - 1; // records up to this one are in roundedAhead or counted
    const auto settleRounded = [&] {
        while (!roundedAhead.empty() && roundedAhead.front().first <= done) {
            counts.Rounded += roundedAhead.front().second;
            roundedAhead.pop_front();
        }
    };
    bool doomed = false; // a group failed: what was sent after it goes back, unstored
    bool stop = false; // the sink asked to stop

    ImportProgress committed; // by a key: what the committed records did
    // The counts by a key as the table holds them: committed, or with the groups under way.
    const auto keyedCounts = [&](bool underWay) {
        counts.Inserted = committed.Inserted;
        counts.Updated = committed.Updated;
        counts.Passed = committed.Passed;
        for (const TGroup& group : groups) {
            if (!underWay || group.Failed || group.Dropped)
                continue;
            counts.Inserted += group.Keyed.Inserted;
            counts.Updated += group.Keyed.Updated;
            counts.Passed += group.Keyed.Passed;
        }
    };
    const auto show = [&](long long position) {
        keyedCounts(!doomed);
        shown = position;
        counts.Position = position;
        counts.Stored = FOptions.StoredBefore + (position - first + 1) - counts.Rejected;
        if (!run.Report())
            stop = true;
    };
    const auto refused = [&](TRefusal found) {
        if (!refusal || found.Record < refusal->Record)
            refusal = std::move(found);
    };
    const auto take = [&](const TPipelineAnswer& answer) {
        TGroup& group = groups.front();
        if (answer.Kind == TPipelineAnswer::TKind::Statement && answer.Tag == TransactionTag) {
            if (answer.State == TPipelineAnswer::TState::Done) {
                group.Transaction = answer.Value;
            } else {
                // The group goes again, without asking (a server that refuses the question).
                if (answer.State == TPipelineAnswer::TState::Refused)
                    askIds = false;
                group.Failed = doomed = true;
            }
            return;
        }
        if (answer.Kind == TPipelineAnswer::TKind::Statement) {
            if (answer.State == TPipelineAnswer::TState::Done) {
                if (keyed)
                    CountKeyed(group.Keyed, KeyedAnswer(*keyed, answer.Value));
                if (!group.Failed && !doomed && answer.Tag > shown)
                    show(answer.Tag);
                return;
            }
            group.Failed = doomed = true;
            if (answer.State == TPipelineAnswer::TState::Refused)
                refused({ answer.Tag, answer.Message, {}, {} });
            return;
        }
        if (answer.State == TPipelineAnswer::TState::Done && !group.Failed && !group.Dropped) {
            done = group.Last;
            committed.Inserted += group.Keyed.Inserted;
            committed.Updated += group.Keyed.Updated;
            committed.Passed += group.Keyed.Passed;
        } else if (answer.State == TPipelineAnswer::TState::Refused) {
            // The commit failed, naming no record: one of its own tells which.
            doomed = true;
            if (group.First == group.Last) {
                refused({ group.First, answer.Message, {}, {} });
                // The records after the refused one go as whole groups again.
                if (batched)
                    alone = std::min(alone, group.First);
            } else if (batched) {
                // A batch that failed names no record: its records go again in batches of
                // half its size, each half that fails halved again, down to the record alone
                // that the server refuses; the halves before it are stored.
                alone = std::max(alone, group.Last);
                aloneSize = std::max(1LL, (group.Last - group.First + 1) / 2);
                halved = true;
            } else {
                alone = std::max(alone, group.Last);
            }
        }
        groups.pop_front();
    };
    const auto await = [&] {
        TPipelineAnswer answer;
        if (pipeline.Next(answer, true))
            take(answer);
    };
    // Ends the group being sent. One group waits for its commit's answer at a time, so that a
    // lost connection leaves at most one group of unknown fate; after a failure the group is
    // dropped, as it holds records after the refused one. A batch not yet sent is dropped too
    // when the run is to stop: the stop comes after the group in flight.
    const auto endGroup = [&] {
        if (groups.empty() || groups.back().Ended)
            return;
        while (!doomed && groups.size() > 1)
            await();
        TGroup& group = groups.back();
        group.Ended = true;
        group.Dropped = doomed || (stop && batched);
        if (group.Dropped)
            pipeline.DropGroup();
        else
            pipeline.EndGroup();
    };
    // Sends the record at the cursor; false when it cannot go.
    const auto send = [&](long long record) {
        std::string badColumn;
        std::string badValue;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const TField& field = source.Fields(destination[i].Field);
            values[i] = field.AsStringView();
            if (badColumn.empty() && FindInvalidUtf8(values[i]) != values[i].size())
                badColumn = field.FieldName();
        }
        if (const int bad = conversion.Apply(values); bad >= 0 && badColumn.empty())
            badValue = InvalidValueText(destination[std::size_t(bad)], values[std::size_t(bad)]);
        if (!badColumn.empty() || !badValue.empty()) {
            refused({ record, {}, badColumn, badValue });
            return false;
        }
        if (record > roundingNoted) {
            roundingNoted = record;
            if (conversion.Rounded() > 0)
                roundedAhead.emplace_back(record, conversion.Rounded());
        }
        if (keyed)
            KeyedStatementInto(statement, *keyed, values, literalBackslashes,
                conversion.Active() ? &conversion.Nulls() : nullptr);
        else
            InsertStatementInto(statement, FOptions.Table, columns, values, literalBackslashes,
                conversion.Active() ? &conversion.Nulls() : nullptr);
        if (askIds && (groups.empty() || groups.back().Ended)) {
            pipeline.Send({ "select txid_current()" }, TransactionTag);
            groups.push_back({ record, record - 1, false, false, false, {}, {} });
        }
        try {
            pipeline.Send(statement, record);
        } catch (const EDatabaseError& e) {
            if (!FConnection.Connected())
                throw;
            refused({ record, e.what(), {}, {} }); // a text that cannot be sent
            return false;
        }
        if (groups.empty() || groups.back().Ended)
            groups.push_back({ record, record, false, false, false, {}, {} });
        groups.back().Last = record;
        return true;
    };
    // The query that tells whether a record is in the table, from its values as sent.
    const auto countQuery = [&](long long record) {
        goTo(record);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = source.Fields(destination[i].Field).AsStringView();
        if (conversion.Apply(values) >= 0)
            return std::string();
        return RecordCountQuery(DialectOf(FConnection.Protocol()), FOptions.Table, destination,
            values, conversion.Active() ? &conversion.Nulls() : nullptr, literalBackslashes);
    };
    // The connection went: what the table holds is what the server said it committed; a
    // group whose commit was sent and not answered may be there too, unless the server said
    // it ended the session. Asked on a new connection, the server may tell which; otherwise
    // that group's fate stays unknown.
    const auto lost = [&](const EDatabaseError& e) {
        const std::string message = e.what();
        result.ConnectionLost = true;
        for (const TGroup& group : groups) {
            if (!group.Ended || group.Dropped || group.Failed || group.Last < group.First
                || message.find("FATAL:") != std::string::npos)
                continue;
            const GroupFate fate = AskGroupFate(FConnection, group.Transaction, process);
            if (fate == GroupFate::Unknown) {
                MarkFateUnknown(result, group.First, group.Last, countQuery(group.First));
                break;
            }
            result.AskedFirst = group.First;
            result.AskedLast = group.Last;
            result.AskedStored = fate == GroupFate::Stored;
            if (result.AskedStored) {
                done = group.Last;
                committed.Inserted += group.Keyed.Inserted;
                committed.Updated += group.Keyed.Updated;
                committed.Passed += group.Keyed.Passed;
            }
            break;
        }
        if (done >= total)
            return; // the last group is stored: nothing is missing
        result.FailedRecord = done + 1;
        goTo(result.FailedRecord);
        result.FailedLine = source.FileLine();
        result.NextRecord = result.FailedRecord;
        counts.Position = done;
        counts.Stored = FOptions.StoredBefore + (done - first + 1) - counts.Rejected;
        keyedCounts(false);
        settleRounded();
        throw TStop { ImportStep::Record, message };
    };

    try {
        goTo(next);
        for (long long roundStart = done, aloneAtStart = alone;;) {
            // Send while nothing stands in the way, reading the answers as they come.
            while (!stop && !doomed && next <= total && (!refusal || next < refusal->Record)) {
                if (pipeline.Unanswered() >= window) {
                    await();
                    continue;
                }
                if (at != next)
                    goTo(next);
                if (!send(next))
                    break;
                ++next;
                const TGroup& group = groups.back();
                if (group.Last - group.First + 1
                        >= (group.First <= alone ? aloneSize : groupRecords)
                    || pipeline.GroupFull())
                    endGroup();
                for (TPipelineAnswer answer; pipeline.Next(answer, false);)
                    take(answer);
                if (next <= total) {
                    FRecords.Next();
                    at = next;
                }
            }
            endGroup();
            while (pipeline.Unanswered() > 0)
                await();
            // Everything is answered: the records up to `done` are in the table, no other.
            doomed = false;
            result.NextRecord = done + 1;
            if (refusal && refusal->Record == done + 1) {
                const TRefusal record = std::move(*refusal);
                refusal.reset();
                goTo(record.Record);
                if (!run.Rejects) {
                    result.FailedRecord = record.Record;
                    result.FailedLine = source.FileLine();
                    result.FailedColumn = record.Column;
                    result.FailedValue = record.Value;
                    counts.Position = done;
                    counts.Stored = FOptions.StoredBefore + (done - first + 1) - counts.Rejected;
                    keyedCounts(false);
                    settleRounded();
                    throw TStop { ImportStep::Record, record.Message };
                }
                // The record as it was read goes to the reject file, and reaches it, before it
                // counts as set aside: a write that fails stops the run at this record.
                const int line = source.FileLine();
                if (!run.Rejects->SetAside(source.RecordBytes(), line, record.Record,
                        !record.Value.empty()       ? record.Value
                            : record.Column.empty() ? ServerWords(record.Message)
                                                    : "il valore della colonna \"" + record.Column
                                + "\" non è testo UTF-8 valido")) {
                    counts.Position = done;
                    counts.Stored = FOptions.StoredBefore + (done - first + 1) - counts.Rejected;
                    keyedCounts(false);
                    settleRounded();
                    throw TStop { ImportStep::RejectFile, run.Rejects->Error() };
                }
                ++counts.Rejected;
                if (!roundedAhead.empty() && roundedAhead.front().first == record.Record)
                    roundedAhead.pop_front();
                done = record.Record;
                result.NextRecord = done + 1;
                if (done > shown)
                    show(done);
            } else if (!refusal && done == roundStart && !stop && !halved) {
                // Nothing stored and no record named: one record a group tells which, and a
                // record alone rolled back without a word is taken as refused.
                if (aloneAtStart > done)
                    refused({ done + 1, "SQL Error: the server rolled the record back", {}, {} });
                else
                    alone = std::max(alone, next - 1);
            }
            // The run ends when asked (a refused record further on is found again when going
            // on) or when every record is stored or set aside; otherwise it sends again what
            // went back with a failed group, up to the refused record, or goes on after the
            // record set aside.
            if (stop || done >= total)
                break;
            roundStart = done;
            aloneAtStart = alone;
            halved = false;
            next = done + 1;
            goTo(next);
        }
    } catch (const EDatabaseError& e) {
        lost(e);
    }
    counts.Position = done;
    counts.Stored = FOptions.StoredBefore + (done - first + 1) - counts.Rejected;
    keyedCounts(false);
    settleRounded();
    result.NextRecord = done + 1;
    if (done < total)
        result.Outcome = ImportOutcome::Cancelled;
}

void MarkFateUnknown(ImportResult& result, long long first, long long last, std::string query)
{
    result.RecordFateUnknown = true;
    result.FailedRecord = first;
    result.FateUnknownLast = last;
    result.FateQuery = std::move(query);
}

std::string RecordCountQuery(Dialect dialect, std::string_view table,
    const std::vector<ImportColumn>& columns, const std::vector<std::string_view>& values,
    const std::vector<char>* nulls, bool backslashesLiteral)
{
    const bool sqlServer = dialect == Dialect::MSSQL;
    // A literal with its control bytes as chr(n), joined to the rest.
    const auto literal = [&](std::string_view value) {
        std::string text;
        std::size_t start = 0;
        const auto join = [&](const std::string& part) {
            text += (text.empty() ? "" : sqlServer ? " + " : " || ") + part;
        };
        for (std::size_t i = 0; i <= value.size(); ++i) {
            const auto byte = i < value.size() ? static_cast<unsigned char>(value[i]) : 0;
            if (i < value.size() && byte >= 0x20 && byte != 0x7F)
                continue;
            if (i > start || (text.empty() && i == value.size()))
                join(ValueLiteral(value.substr(start, i - start), backslashesLiteral));
            if (i < value.size())
                join((sqlServer ? "CHAR(" : "chr(") + std::to_string(byte) + ")");
            start = i + 1;
        }
        return text;
    };
    std::string query = "select count(*) from " + std::string(table) + " where ";
    for (std::size_t i = 0; i < columns.size() && i < values.size(); ++i) {
        const ImportColumn& column = columns[i];
        query += i ? " and " : "";
        if (nulls && (*nulls)[i]) {
            query += column.Name + " is null";
            continue;
        }
        const std::string text = literal(values[i]);
        query += column.Name + " = "
            + (column.Convert != TValueKind::Text && !column.Type.empty()
                    ? "CAST(" + text + " AS " + column.Type + ")"
                    : text);
    }
    return query;
}

void ApplyProfile(TLineDataSet& profiles, TDbConnection& connection)
{
    connection.SetHostName(profiles.FieldByName("host").AsString());
    connection.SetUser(profiles.FieldByName("user").AsString());
    connection.SetPassword(profiles.FieldByName("pass").AsString());
    connection.SetDatabase(profiles.FieldByName("database").AsString());
    connection.SetPort(profiles.FieldByName("port").AsInteger());
    connection.SetProtocol(profiles.FieldByName("dbtype").AsString());
}

std::vector<ImportColumn> ImportEngine::Destination() const
{
    return FOptions.Columns.empty() ? ImportColumns(ColumnNames(FRecords.Table()))
                                    : FOptions.Columns;
}

std::vector<ImportColumn> ImportEngine::FittedDestination()
{
    if (DialectOf(FConnection.Protocol()) == Dialect::None || FTableMade)
        return Destination();
    TableFit fit;
    try {
        // No table: the server says so at the first record.
        fit = FitToExistingTable(FConnection, FOptions.Table, Destination());
    } catch (const EDatabaseError& e) {
        throw TStop { ImportStep::Columns, e.what() };
    }
    std::string problems;
    for (const std::string& problem : fit.Problems)
        problems += (problems.empty() ? "" : "\n") + problem;
    if (!problems.empty())
        throw TStop { ImportStep::Columns, problems };
    return fit.Columns;
}

std::vector<ImportColumn> ImportColumns(const std::vector<std::string>& names)
{
    std::vector<ImportColumn> columns;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ImportColumn column;
        column.Field = static_cast<int>(i);
        column.Name = names[i];
        columns.push_back(std::move(column));
    }
    return columns;
}

std::vector<ImportColumn> ProposedColumns(
    const TLineDataSet& source, Dialect dialect, ColumnNaming naming)
{
    return ImportColumns(ColumnNamesFor(ColumnNames(source), dialect, naming));
}

std::vector<Column> DefinitionColumns(
    const TLineDataSet& source, const std::vector<ImportColumn>& columns)
{
    std::vector<Column> definition;
    for (const ImportColumn& column : columns)
        definition.push_back({ column.Name,
            static_cast<int>(source.FieldDefs()[static_cast<std::size_t>(column.Field)].Size),
            column.Type });
    return definition;
}

std::vector<std::string> ColumnNames(const TLineDataSet& source)
{
    std::vector<std::string> names;
    for (const TFieldDef& def : source.FieldDefs())
        names.push_back(def.Name);
    return names;
}

std::string PlainText(std::string_view message)
{
    std::string words;
    std::string line;
    const auto endLine = [&] {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (!line.empty()) {
            if (!words.empty())
                words += '\n';
            words += line;
        }
        line.clear();
    };
    for (char c : message) {
        if (c == '\n' || c == '\r') {
            endLine();
        } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += c;
        }
    }
    endLine();
    return words;
}

std::string ServerWords(std::string_view message)
{
    constexpr std::string_view prefix = "SQL Error: ";
    if (message.substr(0, prefix.size()) == prefix)
        message.remove_prefix(prefix.size());
    return PlainText(message);
}

std::string RateText(const ImportProgress& progress)
{
    const long long done = progress.Position - (progress.FirstRecord - 1);
    if (done <= 0 || progress.Elapsed <= 0)
        return {};
    const double rate = double(done) / progress.Elapsed;
    const long long left = (long long)(double(progress.Total - progress.Position) / rate + 0.5);
    std::string text = Count((long long)(rate + 0.5)) + " record/s, mancano ";
    const long long hours = left / 3600;
    const long long minutes = left / 60 % 60;
    const long long seconds = left % 60;
    const auto two = [](long long n) { return (n < 10 ? "0" : "") + Count(n); };
    if (hours > 0)
        text += Count(hours) + ":" + two(minutes) + ":" + two(seconds);
    else
        text += Count(minutes) + ":" + two(seconds);
    return text;
}

std::string InterruptedText(long long stored, long long total)
{
    return "Interrotto: importati " + Count(stored) + " su " + Count(total);
}

std::pair<std::string, std::string> RejectFilesFor(const std::string& sourcePath)
{
    std::string stem = sourcePath;
    // A compressed source's reject file holds lines of its content, not compressed.
    if (rowferry::table::IsCompressedName(stem))
        stem.erase(stem.size() - 3);
    const std::size_t slash = stem.find_last_of("/\\");
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        stem.erase(dot);
    return { stem + ".scartati.csv", stem + ".scartati.log" };
}

namespace {

// What a failed connection's words mean, on a line of its own before them; empty when nothing.
std::string AdviceLine(std::string_view message)
{
    std::string advice = ConnectionAdvice(message);
    if (advice.empty())
        return advice;
    advice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(advice[0])));
    return advice + (advice.back() == '?' ? "\n" : ".\n");
}

// What the time limit's words mean, on a line of its own before them; empty for other words.
std::string TimeLimitLine(std::string_view message)
{
    if (message.find("did not end within") != std::string_view::npos)
        return "Il server non ha finito l'istruzione entro il limite di tempo e l'ha annullata "
               "(stava forse aspettando un'altra sessione che tiene bloccata la tabella?).\n";
    if (message.find("did not answer within") != std::string_view::npos)
        return "Il server non ha più risposto entro il limite di tempo: la connessione è stata "
               "chiusa.\n";
    return {};
}

} // namespace

std::string FailureText(
    const ImportResult& result, const std::string& table, const std::string& resumeHint)
{
    const ImportProgress& counts = result.Counts;
    // The time limit's own words get their meaning first, as a failed connection's do.
    const std::string words = TimeLimitLine(result.Message) + ServerWords(result.Message);
    const std::string stored
        = "Importati " + Count(counts.Stored) + " record su " + Count(counts.Total) + ".";
    const std::string quotedTable = Quoted(table);
    const std::string undone = result.Bulk
        ? "Caricamento rapido (tutto o niente): nessun record di questa esecuzione è rimasto "
          "nella tabella.\n"
        : "";
    switch (result.Step) {
    case ImportStep::Connect:
        return "Connessione al server non riuscita:\n" + AdviceLine(result.Message) + words
            + "\nNessun record è stato inviato.";
    case ImportStep::Create:
        return "Creazione della tabella " + quotedTable + " non riuscita:\n" + words
            + "\nNessun record è stato inviato.";
    case ImportStep::Empty:
        return "Svuotamento della tabella " + quotedTable + " non riuscito:\n" + words
            + "\nNessun record è stato inviato.";
    case ImportStep::Columns:
        return "La tabella " + quotedTable + " non può ricevere le colonne del file:\n" + words
            + "\nNessun record è stato inviato.";
    case ImportStep::RejectFile:
        return "Impossibile scrivere il file dei record scartati:\n" + words + "\n" + stored + "\n"
            + resumeHint;
    case ImportStep::Bulk:
        return "Il caricamento rapido nella tabella " + quotedTable + " non è riuscito:\n" + words
            + "\n" + undone + stored + "\n" + resumeHint;
    case ImportStep::Record:
        break;
    case ImportStep::None:
        return "Import annullato. " + undone + stored + "\n" + resumeHint;
    }
    const std::string where = "il record " + Count(result.FailedRecord) + " (riga "
        + Count(result.FailedLine) + " del file)";
    std::string head;
    if (!result.FailedValue.empty())
        head = "Non è stato inviato " + where + ": " + result.FailedValue + ".";
    else if (!result.FailedColumn.empty())
        head = "Non è stato inviato " + where + ": il valore della colonna \"" + result.FailedColumn
            + "\" contiene byte che non sono testo UTF-8 valido (controlla la codifica del "
              "file).";
    else if (result.ConnectionLost)
        head = "La connessione al server si è interrotta inviando " + where + ":\n" + words;
    else
        head = "Il server ha rifiutato " + where + ":\n" + words;
    if (result.AskedFirst > 0) {
        const std::string records = result.AskedLast > result.AskedFirst
            ? "i record da " + Count(result.AskedFirst) + " a " + Count(result.AskedLast)
            : "il record " + Count(result.AskedFirst);
        head += result.AskedStored
            ? "\nRiconnesso, il server conferma di aver registrato " + records
                + " prima dell'interruzione."
            : "\nRiconnesso, il server conferma di non aver registrato " + records + ".";
    }
    if (result.RecordFateUnknown) {
        // Past the last record there is nothing to go on with.
        const long long after = std::max(result.FateUnknownLast, result.FailedRecord) + 1;
        const std::string then = after > counts.Total ? "l'import è completo."
                                                      : "riprendi dal record " + Count(after) + ".";
        head += result.FateUnknownLast > result.FailedRecord
            ? "\nNon è noto se il server abbia registrato i record da " + Count(result.FailedRecord)
                + " a " + Count(result.FateUnknownLast)
                + " (salvati insieme: o tutti o nessuno): se sono già nella tabella, " + then
            : "\nNon è noto se il server abbia registrato il record " + Count(result.FailedRecord)
                + ": se è già nella tabella, " + then;
    }
    return head + "\n" + undone + stored + "\n" + resumeHint;
}

} // namespace porting
