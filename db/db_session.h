#pragma once

// One open connection of a protocol's driver, as TDbConnection uses it.

#include "db/db_pipeline.h"
#include "db/sql_statement.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rowferry::db {

// The settings a connection is opened with, copied at Connect.
struct TConnectSettings {
    std::string HostName;
    int Port = 0;
    std::string Database;
    std::string User;
    std::string Password;
    int ConnectTimeout = 15;
    // Seconds a statement may take; 0: no limit.
    int StatementTimeout = 0;
    // The client library files to try, in order.
    std::vector<std::string> Libraries;
};

class TDbSession {
public:
    virtual ~TDbSession() = default; // closes the connection

    // Runs one statement in autocommit mode. With `wantValue`, returns the first column of the
    // first row as text (nothing for no row or NULL); rows are otherwise discarded. Throws
    // EDatabaseError with the driver's message.
    virtual std::optional<std::string> Execute(const std::string& text, bool wantValue) = 0;
    virtual bool StandardConformingStrings() const = 0;
    // The server's version as a number (PostgreSQL: 150004 for 15.4), and the id of the server
    // process serving this session; 0 when the protocol does not say.
    virtual int ServerVersion() const { return 0; }
    virtual long long ServerProcess() const { return 0; }

    // A bulk load (see db_bulk_load.h): a transaction, the composed statements of `before`,
    // then the copy of the records into `columns` of `table`. Failures throw EBulkLoadError
    // with the refused record (from 1, in the order of BulkAdd) or 0; the session has then
    // rolled back and runs statements again, unless the connection itself was lost. A session
    // closed during a load rolls it back.
    // nullWhenEmpty as TDbBulkLoad::Start's.
    virtual void BulkStart(const std::vector<std::string>& before, const std::string& table,
        const std::vector<std::string>& columns, const std::vector<bool>& nullWhenEmpty)
        = 0;
    virtual void BulkAdd(std::span<const std::string_view> values) = 0;
    virtual void BulkCommit() = 0;
    virtual void BulkRollback() noexcept = 0;
    // Statements BulkCommit runs after the copy and before the commit, in the load's
    // transaction (a failure rolls the load back), and the value the last of them answered.
    std::vector<std::string> BulkAfter;
    std::optional<std::string> BulkAfterValue;
    // Asked now and then while those statements and the commit run: true stops the load, which
    // is then rolled back (EBulkLoadError, record 0), even when they ended meanwhile.
    std::function<bool()> BulkStopWanted;

    // Pipeline mode (see db_pipeline.h). PipelineStart enters it: false when the client library
    // has none, the session then as before. While it is on, only these calls are used. A lost
    // connection (or one given up) leaves the session Broken; PipelineNext throws it as an
    // EDatabaseError once the answers read before it are taken, while PipelineSend and
    // PipelineSync go quietly on. Answers carry no tag: TDbPipeline pairs them with what it
    // sent.
    virtual bool PipelineStart() { return false; }
    virtual void PipelineSend(const std::string& /*text*/) { }
    virtual void PipelineSync() { }
    virtual bool PipelineNext(TPipelineAnswer& /*answer*/, bool /*wait*/) { return false; }
    // Ends the current group without committing it: answered as one more statement and the
    // group's end (a rollback, then a sync).
    virtual void PipelineDrop()
    {
        PipelineSend("ROLLBACK");
        PipelineSync();
    }
    // True when a group's statements are held until its end and then sent together (SQL
    // Server's batches): until PipelineSync nothing of the group has reached the server, and
    // its answers come once the whole group has run.
    virtual bool PipelineHoldsGroups() const { return false; }
    // With PipelineHoldsGroups: the group being made is as large as one batch should be.
    virtual bool PipelineGroupFull() const { return false; }
    // Leaves pipeline mode; with answers still due, the session gives the connection up
    // (Broken) instead.
    virtual void PipelineEnd() noexcept { }

    // True once the connection to the server is gone (closed, lost, or given up after a time
    // limit): no later statement can succeed on it.
    virtual bool Broken() const = 0;
};

// Open a session or throw EDatabaseError.
std::unique_ptr<TDbSession> OpenPostgreSQL(const TConnectSettings& settings);
std::unique_ptr<TDbSession> OpenSqlServer(const TConnectSettings& settings);

// On SQL Server a bulk load's rows go from the temporary table into the destination by
// statements of at most this many rows each (1,000,000), in the load's transaction, so that no
// statement runs past the time limit however large the load. Settable for tests.
long long SqlServerMoveRows();
void SetSqlServerMoveRows(long long rows);

} // namespace rowferry::db
