#pragma once

// Loads many records into one table in a single transaction: PostgreSQL through
// COPY ... FROM STDIN, SQL Server through DB-Library's bulk copy. Either the statements given
// to run before the copy (a create, an emptying) and every record stay, or nothing does: a
// failure, a rollback or a load dropped before its commit leaves the server as it was.
//
//     TDbBulkLoad load(connection);
//     load.Start("clienti", { "codice", "nome" }, { createLines, { "delete from clienti" } });
//     for (each record)
//         load.Add(values); // std::string_views, one per column, valid only during the call
//     load.Commit();
//
// Values are stored byte for byte as given (backslashes, quotes, tabs, CR and LF included); an
// empty value is an empty string, never NULL, except in the columns Start is told take an empty
// value as NULL (columns of numbers and dates, where an empty text means nothing). While a load is
// open the connection serves nothing else: do not run a TDbQuery on it before Commit or Rollback.

#include "db/db_connection.h"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rowferry::db {
class TDbSession;
}

// A failed load. The message is the driver's, as TDbQuery's failures (see db_connection.h).
class EBulkLoadError : public EDatabaseError {
public:
    EBulkLoadError(const std::string& message, long long record)
        : EDatabaseError(message)
        , FRecord(record)
    {
    }
    // The record the server or the client library refused, counted from 1 in the order Add
    // received them; 0 when the failure belongs to no one record (connecting, the statements
    // before the copy, the commit, a lost connection).
    long long Record() const { return FRecord; }

private:
    long long FRecord;
};

class TDbBulkLoad {
public:
    explicit TDbBulkLoad(TDbConnection& connection);
    ~TDbBulkLoad(); // rolls back a load that was started and not committed
    TDbBulkLoad(const TDbBulkLoad&) = delete;
    TDbBulkLoad& operator=(const TDbBulkLoad&) = delete;

    // Connects when needed, opens a transaction, runs each statement of `before` (lines as in
    // TDbQuery::SQL, checked and composed the same way), then starts the copy into `columns`
    // of `table`. The table name goes into the statements as given, as in the per-record
    // insert; the column names must be plain identifiers (letters, digits, _, $, #). Throws
    // EBulkLoadError (record 0); the transaction is then rolled back. nullWhenEmpty: per column
    // (missing entries false), whether an empty value is stored as NULL.
    void Start(std::string_view table, const std::vector<std::string>& columns,
        const std::vector<std::vector<std::string>>& before = {},
        const std::vector<bool>& nullWhenEmpty = {});
    // Sends one record, its values in the order of Start's columns. The driver may hold it
    // before sending; a refusal can show at any later Add or at Commit. Throws
    // EBulkLoadError, after which the load is rolled back; std::invalid_argument when the
    // number of values differs from the number of columns or no load is open.
    void Add(std::span<const std::string_view> values);
    // Records given to Add since Start.
    long long Sent() const { return FSent; }
    // Ends the copy and commits. Throws EBulkLoadError (naming the refused record when the
    // server says which), after which nothing of the load stays. After any failure a
    // connection that is gone (lost, or given up after the connection's StatementTimeout of
    // silence from the server) is closed, as after a failed statement.
    void Commit();
    // The same, with statements run after the copy and before the commit, in the load's
    // transaction (lines as Start's `before`): a failure among them rolls everything back
    // (EBulkLoadError, record 0). Returns the first value the last of them answered.
    std::optional<std::string> Commit(const std::vector<std::vector<std::string>>& after);
    // The same; `stopWanted` is asked now and then while the statements after the copy and the
    // commit run (they take as long as the load is large): true rolls the load back
    // (EBulkLoadError, record 0, "the load was stopped"), even when they ended meanwhile.
    std::optional<std::string> Commit(const std::vector<std::vector<std::string>>& after,
        const std::function<bool()>& stopWanted);
    // Drops the load: nothing of it stays. Nothing when no load is open. Never throws.
    void Rollback() noexcept;
    bool Active() const { return FActive; }

private:
    rowferry::db::TDbSession& Session();
    void DropBroken() noexcept;

    TDbConnection& FConnection;
    bool FActive = false;
    std::size_t FColumns = 0;
    long long FSent = 0;
};
