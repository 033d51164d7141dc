/*
 * Turns protocol names into driver sessions and runs single statements, bulk loads and pipelines
 * over them. A connection holds settings and at most one open session; queries, loads and
 * pipelines refer to that connection and reach the session through it, so it must outlive them.
 * Statement text is composed for the open session's dialect before it is sent. When a failed call
 * leaves the session broken, the session is closed here, so the next use that connects opens a new
 * one. Loads and pipelines also keep their own active flag, because the session can be closed
 * under them.
 */
#include "db/db_connection.h"

#include "db/db_bulk_load.h"
#include "db/db_pipeline.h"
#include "db/db_session.h"
#include "db/sql_statement.h"
#include "table/utf8.h"

#include <stdexcept>
#include <string_view>

using namespace rowferry::db;

namespace {

// Ties a protocol name to the dialect its statements are composed in, the client libraries to try
// and the function that opens a session.
struct TProtocol {
    std::string_view Name;
    TSqlDialect Dialect;
    std::vector<std::string> Libraries; // tried in order
    std::unique_ptr<TDbSession> (*Open)(const TConnectSettings&);
};

// The protocols a driver serves. Names compare exactly.
const std::vector<TProtocol>& Protocols()
{
    // Built at first use and never changed afterwards, so the pointers FindProtocol hands out, one
    // of them kept in SessionProtocol, stay valid.
    static const std::vector<TProtocol> protocols = [] {
#ifdef _WIN32
        const std::vector<std::string> pq8 { "libpq.dll", "libpq81.dll" };
        const std::vector<std::string> pq7 { "libpq.dll", "libpq74.dll" };
        const std::vector<std::string> sybdb { "sybdb.dll" }; // FreeTDS's DB-Library
#else
        const std::vector<std::string> pq8 { "libpq.so.5", "libpq.so" };
        const std::vector<std::string> pq7 = pq8;
        const std::vector<std::string> sybdb { "libsybdb.so.5", "libsybdb.so" };
#endif
        return std::vector<TProtocol> {
            { "mssql", TSqlDialect::SqlServer, sybdb, &OpenSqlServer },
            { "postgresql", TSqlDialect::PostgreSQL, pq8, &OpenPostgreSQL },
            { "postgresql-8", TSqlDialect::PostgreSQL, pq8, &OpenPostgreSQL },
            { "postgresql-7", TSqlDialect::PostgreSQL, pq7, &OpenPostgreSQL },
        };
    }();
    return protocols;
}

// Returns nullptr for an unknown name. Connect turns that into an error, while the composing code
// carries on with PostgreSQL rules.
const TProtocol* FindProtocol(std::string_view name)
{
    for (const TProtocol& protocol : Protocols()) {
        if (protocol.Name == name)
            return &protocol;
    }
    return nullptr;
}

// Letters, digits, '_', '$', '#' and bytes of 128 or more, not beginning with a digit or '$'
// or '#': a name that can go into a statement unquoted without changing what it does.
bool IsPlainName(std::string_view name)
{
    // The first character has stricter rules than the rest: "a1" and "a$" pass, "1a" and "$a" do
    // not. An empty name is refused here too, before name[0] is read.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '$' || name[0] == '#')
        return false;
    for (const char ch : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the c >= 0x80
        // test without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
                || c == '$' || c == '#' || c >= 0x80))
            return false;
    }
    return true;
}

// A statement's lines as the server of `protocol` gets them (see TDbQuery::ExecSQL): checked,
// composed, and for SQL Server checked to be UTF-8. Throws EDatabaseError.
std::string StatementText(const TProtocol* protocol, const std::vector<std::string>& lines)
{
    const std::string text
        = ComposeStatement(lines, protocol ? protocol->Dialect : TSqlDialect::PostgreSQL,
            protocol && protocol->Dialect == TSqlDialect::PostgreSQL ? TQuestionMarks::Refuse
                                                                     : TQuestionMarks::AsNull);
    if (protocol && protocol->Dialect == TSqlDialect::SqlServer) {
        // FindInvalidUtf8 gives the text's size when it finds nothing wrong. Its offset counts
        // from 0 and the message from 1, so offset 4 is reported as byte 5.
        if (const std::size_t bad = FindInvalidUtf8(text); bad != text.size())
            throw EDatabaseError(
                "The statement text is not valid UTF-8 at byte " + std::to_string(bad + 1));
    }
    return text;
}

} // namespace

struct TDbConnection::TPrivate {
    std::string Protocol = "postgresql-8";
    std::string HostName;
    int Port = 0;
    std::string Database;
    std::string User;
    std::string Password;
    std::string LibraryLocation;
    int ConnectTimeout = 15;
    int StatementTimeout = 60;

    // While connected: the open session and the protocol it was opened with.
    std::unique_ptr<TDbSession> Session;
    // Kept apart from the Protocol setting, which may change while a session is open: after
    // SetProtocol("mssql") on an open PostgreSQL session, statements are still composed for
    // PostgreSQL until Disconnect.
    const TProtocol* SessionProtocol = nullptr;

    // The protocol a statement is composed for: the open session's, else the next Connect's.
    const TProtocol* StatementProtocol() const
    {
        return Session ? SessionProtocol : FindProtocol(Protocol);
    }
};

TDbConnection::TDbConnection()
    : d(std::make_unique<TPrivate>())
{
}

TDbConnection::~TDbConnection() = default; // the session closes itself

const std::string& TDbConnection::Protocol() const
{
    return d->Protocol;
}
void TDbConnection::SetProtocol(std::string value)
{
    d->Protocol = std::move(value);
}
const std::string& TDbConnection::HostName() const
{
    return d->HostName;
}
void TDbConnection::SetHostName(std::string value)
{
    d->HostName = std::move(value);
}
int TDbConnection::Port() const
{
    return d->Port;
}
void TDbConnection::SetPort(int value)
{
    d->Port = value;
}
const std::string& TDbConnection::Database() const
{
    return d->Database;
}
void TDbConnection::SetDatabase(std::string value)
{
    d->Database = std::move(value);
}
const std::string& TDbConnection::User() const
{
    return d->User;
}
void TDbConnection::SetUser(std::string value)
{
    d->User = std::move(value);
}
const std::string& TDbConnection::Password() const
{
    return d->Password;
}
void TDbConnection::SetPassword(std::string value)
{
    d->Password = std::move(value);
}
const std::string& TDbConnection::LibraryLocation() const
{
    return d->LibraryLocation;
}
void TDbConnection::SetLibraryLocation(std::string value)
{
    d->LibraryLocation = std::move(value);
}
int TDbConnection::ConnectTimeout() const
{
    return d->ConnectTimeout;
}
void TDbConnection::SetConnectTimeout(int seconds)
{
    d->ConnectTimeout = seconds;
}

int TDbConnection::StatementTimeout() const
{
    return d->StatementTimeout;
}
void TDbConnection::SetStatementTimeout(int seconds)
{
    d->StatementTimeout = seconds;
}

void TDbConnection::Connect()
{
    // With a session open, changed settings have no effect; they need a Disconnect first.
    if (d->Session)
        return;
    const TProtocol* protocol = FindProtocol(d->Protocol);
    if (!protocol)
        throw EDatabaseError("Requested database driver was not found");
    TConnectSettings settings;
    settings.HostName = d->HostName;
    settings.Port = d->Port;
    settings.Database = d->Database;
    settings.User = d->User;
    settings.Password = d->Password;
    settings.ConnectTimeout = d->ConnectTimeout;
    settings.StatementTimeout = d->StatementTimeout;
    // A given location replaces the whole list, so there is no falling back to the protocol's
    // usual names when it fails to load.
    settings.Libraries
        = d->LibraryLocation.empty() ? protocol->Libraries : std::vector { d->LibraryLocation };
    // If opening throws, neither member is assigned and the connection stays closed.
    d->Session = protocol->Open(settings);
    d->SessionProtocol = protocol;
}

void TDbConnection::Disconnect()
{
    d->Session.reset();
    d->SessionProtocol = nullptr;
}

bool TDbConnection::Connected() const
{
    return d->Session != nullptr;
}

int TDbConnection::ServerVersion() const
{
    return d->Session ? d->Session->ServerVersion() : 0;
}

long long TDbConnection::ServerProcess() const
{
    return d->Session ? d->Session->ServerProcess() : 0;
}

bool TDbConnection::StandardConformingStrings()
{
    // Unlike ServerVersion and ServerProcess, this opens a connection when there is none, and so
    // can throw.
    Connect();
    return d->Session->StandardConformingStrings();
}

TDbQuery::TDbQuery(TDbConnection& connection)
    : FConnection(connection)
{
}

TDbQuery::~TDbQuery() = default;

void TDbQuery::ExecSQL()
{
    Run(false);
}

std::optional<std::string> TDbQuery::ExecScalar()
{
    return Run(true);
}

std::optional<std::string> TDbQuery::Run(bool wantValue)
{
    // The text is checked before connecting: a statement that cannot be sent needs no server.
    // An unknown protocol still gets its text checked; Connect then reports the protocol.
    const std::string text = StatementText(FConnection.d->StatementProtocol(), FSQL);
    FConnection.Connect();
    try {
        return FConnection.d->Session->Execute(text, wantValue);
    } catch (const EDatabaseError&) {
        // A refused statement leaves the session open; only a broken one is closed. Either way the
        // caller gets the original error, and the statement is not tried again.
        if (FConnection.d->Session->Broken())
            FConnection.Disconnect();
        throw;
    }
}

TDbBulkLoad::TDbBulkLoad(TDbConnection& connection)
    : FConnection(connection)
{
}

TDbBulkLoad::~TDbBulkLoad()
{
    // Does nothing after a Commit, successful or not, since Commit clears FActive at its start.
    Rollback();
}

void TDbBulkLoad::Start(std::string_view table, const std::vector<std::string>& columns,
    const std::vector<std::vector<std::string>>& before, const std::vector<bool>& nullWhenEmpty)
{
    // Thrown outside the try block, so it stays an invalid_argument and the load already open is
    // left untouched.
    if (FActive)
        throw std::invalid_argument("a bulk load is already open on this object");
    try {
        // As in TDbQuery::Run: the texts are checked before connecting.
        const TProtocol* protocol = FConnection.d->StatementProtocol();
        const TSqlDialect dialect = protocol ? protocol->Dialect : TSqlDialect::PostgreSQL;
        std::vector<std::string> texts;
        for (const std::vector<std::string>& lines : before)
            texts.push_back(ComposeStatement(lines, dialect,
                dialect == TSqlDialect::PostgreSQL ? TQuestionMarks::Refuse
                                                   : TQuestionMarks::AsNull));
        // Names are checked before connecting, so a bad one costs no connection and runs none of
        // the statements in `before`.
        for (const std::string& column : columns) {
            if (!IsPlainName(column))
                throw EDatabaseError("Invalid column name for a bulk load: \"" + column + "\"");
        }
        FConnection.Connect();
        FConnection.d->Session->BulkStart(texts, std::string(table), columns, nullWhenEmpty);
    } catch (const EBulkLoadError&) {
        // This handler must come before the one for EDatabaseError, its base class; otherwise the
        // error would be wrapped again and its record number replaced by 0.
        DropBroken();
        throw;
    } catch (const EDatabaseError& error) {
        DropBroken();
        throw EBulkLoadError(error.what(), 0);
    }
    // Set only once BulkStart has returned, so after a failed Start the object is inactive and can
    // be started again.
    FActive = true;
    FColumns = columns.size();
    FSent = 0;
}

void TDbBulkLoad::Add(std::span<const std::string_view> values)
{
    if (!FActive)
        throw std::invalid_argument("no bulk load is open");
    // A wrong number of values is refused before anything is counted or sent, and the load stays
    // open: with two columns, a record of three values throws and Sent() does not change.
    if (values.size() != FColumns)
        throw std::invalid_argument("a bulk record needs one value per column");
    // Counted before sending, so a record that fails is included: if the third Add throws, Sent()
    // is 3.
    ++FSent;
    try {
        Session().BulkAdd(values);
    } catch (...) {
        FActive = false; // the session has rolled back
        DropBroken();
        throw;
    }
}

void TDbBulkLoad::Commit()
{
    Commit({});
}

std::optional<std::string> TDbBulkLoad::Commit(const std::vector<std::vector<std::string>>& after)
{
    return Commit(after, {});
}

std::optional<std::string> TDbBulkLoad::Commit(
    const std::vector<std::vector<std::string>>& after, const std::function<bool()>& stopWanted)
{
    if (!FActive)
        throw std::invalid_argument("no bulk load is open");
    // From here neither the destructor nor Rollback touches the session, whatever the outcome.
    // Failures below must therefore be rolled back on the way out.
    FActive = false;
    try {
        const TProtocol* protocol = FConnection.d->StatementProtocol();
        const TSqlDialect dialect = protocol ? protocol->Dialect : TSqlDialect::PostgreSQL;
        std::vector<std::string> texts;
        try {
            for (const std::vector<std::string>& lines : after)
                texts.push_back(ComposeStatement(lines, dialect,
                    dialect == TSqlDialect::PostgreSQL ? TQuestionMarks::Refuse
                                                       : TQuestionMarks::AsNull));
        } catch (const EDatabaseError& error) {
            // BulkCommit has not been called yet, so the open transaction has to be ended here;
            // with FActive already false, nothing else in this class would do it.
            Session().BulkRollback();
            throw EBulkLoadError(error.what(), 0);
        }
        TDbSession& session = Session();
        // The session's Bulk... fields carry the statements and the stop question into BulkCommit
        // and the answered value out of it. The old value is reset first so that an earlier one
        // cannot be returned.
        session.BulkAfter = std::move(texts);
        session.BulkAfterValue.reset();
        session.BulkStopWanted = stopWanted;
        // Empties the fields on success and on failure alike, so that a later load on the same
        // session does not inherit these statements or call a stopWanted whose captured variables
        // are gone.
        const auto clear = [&] {
            session.BulkAfter.clear();
            session.BulkStopWanted = nullptr;
            std::optional<std::string> value = std::move(session.BulkAfterValue);
            // Moving from an optional leaves it engaged with a moved-from string, so it needs an
            // explicit reset.
            session.BulkAfterValue.reset();
            return value;
        };
        try {
            session.BulkCommit();
        } catch (...) {
            // Must run before the outer handler's DropBroken, which may destroy the session that
            // `session` refers to.
            clear();
            throw;
        }
        return clear();
    } catch (...) {
        DropBroken();
        throw;
    }
}

void TDbBulkLoad::DropBroken() noexcept
{
    // As after a statement: a connection that is gone is closed, so that the next use opens
    // a new one.
    if (FConnection.d->Session && FConnection.d->Session->Broken())
        FConnection.Disconnect();
}

void TDbBulkLoad::Rollback() noexcept
{
    if (!FActive)
        return;
    FActive = false;
    // The session is missing when the connection was closed during the load; there is then nothing
    // to roll back through.
    if (FConnection.d->Session)
        FConnection.d->Session->BulkRollback();
}

TDbSession& TDbBulkLoad::Session()
{
    // Clearing FActive makes later calls report that no load is open, and keeps the destructor
    // from rolling back on a session opened since.
    if (!FConnection.d->Session) {
        FActive = false;
        throw EBulkLoadError("The connection was closed during a bulk load", 0);
    }
    return *FConnection.d->Session;
}

TDbPipeline::TDbPipeline(TDbConnection& connection)
    : FConnection(connection)
{
}

TDbPipeline::~TDbPipeline()
{
    End();
}

bool TDbPipeline::Start()
{
    // Ends an earlier pipeline on this object, discarding its unread answers.
    End();
    FConnection.Connect();
    // False selects the fallback: statements are held in FHeld, run one by one at EndGroup, and
    // their answers wait in FReady. When true, FDue lists the answers still owed by the server, in
    // sending order.
    FPipelined = FConnection.d->Session->PipelineStart();
    FActive = true;
    return FPipelined;
}

TDbSession& TDbPipeline::Session()
{
    if (!FActive || !FConnection.d->Session)
        throw EDatabaseError("The connection was closed during a pipeline");
    return *FConnection.d->Session;
}

// Runs a call of the session; a failure that leaves the connection gone closes it, as after a
// statement.
template <class TAction> void TDbPipeline::Guard(TAction action)
{
    try {
        action();
    } catch (const EDatabaseError&) {
        // With the connection gone no owed answer can arrive, so all the queues are emptied. A
        // reference to the session is dangling after the Disconnect, so callers must let the
        // exception pass.
        if (FConnection.d->Session && FConnection.d->Session->Broken()) {
            FActive = false;
            FDue.clear();
            FHeld.clear();
            FReady.clear();
            FConnection.Disconnect();
        }
        throw;
    }
}

void TDbPipeline::Send(const std::vector<std::string>& lines, long long tag)
{
    // Composed first, so a text that is refused throws with nothing queued or sent.
    std::string text = StatementText(FConnection.d->StatementProtocol(), lines);
    TDbSession& session = Session();
    if (!FPipelined) {
        FHeld.emplace_back(std::move(text), tag);
        return;
    }
    Guard([&] { session.PipelineSend(text); });
    // Queued only after the send has succeeded, since each entry must match one answer from the
    // server.
    FDue.push_back({ TPipelineAnswer::TKind::Statement, tag, false });
}

void TDbPipeline::EndGroup()
{
    TDbSession& session = Session();
    if (FPipelined) {
        Guard([&] { session.PipelineSync(); });
        FDue.push_back({ TPipelineAnswer::TKind::GroupEnd, 0, false });
        return;
    }
    // One at a time, each statement committed on its own.
    std::vector<std::pair<std::string, long long>> held;
    // Taking the statements out first means that a failure partway leaves none behind to be run
    // again by the next EndGroup.
    held.swap(FHeld);
    for (const auto& statement : held) {
        TPipelineAnswer answer;
        answer.Tag = statement.second;
        Guard([&] {
            try {
                // No row and NULL both become an empty string here, so the answer does not tell
                // them apart.
                answer.Value = session.Execute(statement.first, true).value_or(std::string());
            } catch (const EDatabaseError& error) {
                // A refusal on a live connection becomes an answer and the next statements still
                // run. Three held statements with the second refused leave four entries in FReady:
                // three statements, the second marked Refused, and the group end.
                if (session.Broken())
                    throw;
                answer.State = TPipelineAnswer::TState::Refused;
                answer.Message = error.what();
            }
        });
        FReady.push_back(std::move(answer));
    }
    TPipelineAnswer end;
    end.Kind = TPipelineAnswer::TKind::GroupEnd;
    FReady.push_back(end);
}

void TDbPipeline::DropGroup()
{
    TDbSession& session = Session();
    if (!FPipelined) {
        // Nothing has reached the server yet, so dropping only needs a Skipped answer for each
        // held statement, with its tag, so that the caller can account for it.
        for (const auto& held : FHeld) {
            TPipelineAnswer skipped;
            skipped.Tag = held.second;
            skipped.State = TPipelineAnswer::TState::Skipped;
            FReady.push_back(skipped);
        }
        FHeld.clear();
        TPipelineAnswer end;
        end.Kind = TPipelineAnswer::TKind::GroupEnd;
        end.State = TPipelineAnswer::TState::Skipped;
        FReady.push_back(end);
        return;
    }
    // The statements since the last group end are one transaction until the next one: a
    // rollback ends it with nothing kept (when an earlier statement of it failed, the server
    // skips the rollback and the end rolls back all the same).
    Guard([&] {
        session.PipelineDrop();
        // Own marks answers to what DropGroup itself sent. After two Sends and a DropGroup, FDue
        // gains four entries, but Next returns three answers: the two statements and a Skipped
        // group end.
        FDue.push_back({ TPipelineAnswer::TKind::Statement, 0, true });
        FDue.push_back({ TPipelineAnswer::TKind::GroupEnd, 0, true });
    });
}

bool TDbPipeline::HoldsGroups() const
{
    return FActive && FPipelined && FConnection.d->Session
        && FConnection.d->Session->PipelineHoldsGroups();
}

bool TDbPipeline::GroupFull() const
{
    return HoldsGroups() && FConnection.d->Session->PipelineGroupFull();
}

bool TDbPipeline::Next(TPipelineAnswer& answer, bool wait)
{
    // The fallback has its answers ready as soon as EndGroup or DropGroup returns, so `wait` plays
    // no part.
    if (!FPipelined) {
        if (FReady.empty())
            return false;
        answer = std::move(FReady.front());
        FReady.pop_front();
        return true;
    }
    for (;;) {
        // Checked before asking the session, so a wait never starts with no answer owed.
        if (FDue.empty())
            return false;
        bool got = false;
        Guard([&] { got = Session().PipelineNext(answer, wait); });
        // No answer was delivered. `answer` may already have been overwritten by a dropped group's
        // rollback, so its contents count only when Next returns true.
        if (!got)
            return false;
        const TDue due = FDue.front();
        FDue.pop_front();
        if (due.Kind != answer.Kind) {
            // The server's answers no longer match what was sent: nothing more can be told.
            FConnection.Disconnect();
            FActive = false;
            FDue.clear();
            throw EDatabaseError("The server's answers do not match the statements sent");
        }
        if (due.Kind == TPipelineAnswer::TKind::Statement && due.Own)
            continue; // the rollback of a dropped group
        // The tag is not sent with the statement; it comes from the queue, which relies on answers
        // arriving in sending order.
        answer.Tag = due.Tag;
        if (due.Kind == TPipelineAnswer::TKind::GroupEnd && due.Own)
            answer.State = TPipelineAnswer::TState::Skipped;
        return true;
    }
}

std::size_t TDbPipeline::Unanswered() const
{
    // When pipelined, this includes the rollback of a dropped group, which Next never returns, so
    // it can exceed the number of answers still to be read.
    return FPipelined ? FDue.size() : FHeld.size() + FReady.size();
}

void TDbPipeline::End() noexcept
{
    if (!FActive)
        return;
    // Cleared first, so a second End, such as the destructor's, does nothing. Answers not yet read
    // are lost, and Next then returns false.
    FActive = false;
    FHeld.clear();
    FReady.clear();
    FDue.clear();
    if (FConnection.d->Session) {
        FConnection.d->Session->PipelineEnd();
        if (FConnection.d->Session->Broken())
            FConnection.Disconnect();
    }
}
