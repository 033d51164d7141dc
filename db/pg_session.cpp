// PostgreSQL through libpq, loaded at run time.

#include "db/client_library.h"
#include "db/db_bulk_load.h"
#include "db/db_session.h"
#include "db/pg_binary_copy.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <libpq-fe.h>
#include <thread>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace rowferry::db {
namespace {

#define ROWFERRY_PQ_FUNCTIONS(X)                                                                   \
    X(PQconnectdbParams)                                                                           \
    X(PQstatus)                                                                                    \
    X(PQerrorMessage)                                                                              \
    X(PQfinish)                                                                                    \
    X(PQexec)                                                                                      \
    X(PQsendQuery)                                                                                 \
    X(PQgetResult)                                                                                 \
    X(PQconsumeInput)                                                                              \
    X(PQisBusy)                                                                                    \
    X(PQsocket)                                                                                    \
    X(PQgetCancel)                                                                                 \
    X(PQcancel)                                                                                    \
    X(PQfreeCancel)                                                                                \
    X(PQresultStatus)                                                                              \
    X(PQresultErrorMessage)                                                                        \
    X(PQclear)                                                                                     \
    X(PQntuples)                                                                                   \
    X(PQnfields)                                                                                   \
    X(PQgetisnull)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQgetlength)                                                                                 \
    X(PQparameterStatus)                                                                           \
    X(PQsetNoticeProcessor)                                                                        \
    X(PQputCopyData)                                                                               \
    X(PQputCopyEnd)                                                                                \
    X(PQresultErrorField)                                                                          \
    X(PQsetnonblocking)                                                                            \
    X(PQflush)                                                                                     \
    X(PQsendQueryParams)                                                                           \
    X(PQserverVersion)                                                                             \
    X(PQbackendPID)

// Pipeline mode came with libpq 14: an older library serves one statement at a time.
#define ROWFERRY_PQ_PIPELINE_FUNCTIONS(X)                                                          \
    X(PQenterPipelineMode)                                                                         \
    X(PQexitPipelineMode)                                                                          \
    X(PQpipelineSync)                                                                              \
    X(PQsendFlushRequest)

struct TPqApi {
#define ROWFERRY_DECLARE(fn) decltype(&::fn) fn = nullptr;
    ROWFERRY_PQ_FUNCTIONS(ROWFERRY_DECLARE)
    ROWFERRY_PQ_PIPELINE_FUNCTIONS(ROWFERRY_DECLARE)
#undef ROWFERRY_DECLARE
    bool Pipeline = false;

    bool Bind(void* library)
    {
        bool ok = true;
#define ROWFERRY_BIND(fn) ok = BindFunction(library, #fn, fn) && ok;
        ROWFERRY_PQ_FUNCTIONS(ROWFERRY_BIND)
#undef ROWFERRY_BIND
        Pipeline = true;
#define ROWFERRY_BIND(fn) Pipeline = BindFunction(library, #fn, fn) && Pipeline;
        ROWFERRY_PQ_PIPELINE_FUNCTIONS(ROWFERRY_BIND)
#undef ROWFERRY_BIND
        return ok;
    }
};

// libpq's texts end with a line feed; the message shows them without it.
std::string SqlError(const char* text)
{
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return "SQL Error: " + message;
}

// A value in COPY's text format: backslash, tab, CR and LF escaped, every other byte as it is.
// The bytes that need nothing are copied in runs.
void AppendCopyText(std::string& out, std::string_view value)
{
    const char* at = value.data();
    const char* const end = at + value.size();
    while (at < end) {
        const char* run = at;
        while (at < end && *at != '\\' && *at != '\t' && *at != '\n' && *at != '\r')
            ++at;
        out.append(run, at);
        if (at == end)
            break;
        out += '\\';
        out += *at == '\t' ? 't' : *at == '\n' ? 'n' : *at == '\r' ? 'r' : '\\';
        ++at;
    }
}

// The COPY data line a failure names in its context ("COPY t, line 12, column b: ..."), 0 when
// it names none. With the line found, `rest` gets what follows it ("column b: ..."): the data
// line means nothing to whoever reads the message, the column does.
// A string literal of the text, read alike whatever standard_conforming_strings says.
std::string PgTextLiteral(std::string_view text)
{
    std::string literal = "E'";
    for (const char c : text) {
        if (c == '\'' || c == '\\')
            literal += c;
        literal += c;
    }
    return literal + "'";
}

// A column's name as the catalog holds it: a quoted name without its quotes, another folded to
// lower case.
std::string StoredName(std::string_view name)
{
    std::string stored;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            stored += name[i];
            if (name[i] == '"' && name[i + 1] == '"')
                ++i;
        }
        return stored;
    }
    for (const char c : name)
        stored += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return stored;
}

long long CopyLine(std::string_view context, std::string& rest)
{
    std::size_t start = 0;
    while (start < context.size()) {
        std::size_t stop = context.find('\n', start);
        if (stop == std::string_view::npos)
            stop = context.size();
        const std::string_view line = context.substr(start, stop - start);
        start = stop + 1;
        if (line.rfind("COPY ", 0) != 0)
            continue;
        const std::size_t at = line.find(", line ");
        if (at == std::string_view::npos)
            continue;
        std::size_t digits = at + 7;
        long long number = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
            number = number * 10 + (line[digits++] - '0');
        std::string_view tail = line.substr(digits);
        if (tail.rfind(", ", 0) == 0)
            tail.remove_prefix(2);
        rest = tail;
        return number;
    }
    return 0;
}

// Sets a flag for its lifetime.
struct TPatience {
    bool& Flag;
    explicit TPatience(bool& flag)
        : Flag(flag)
    {
        Flag = true;
    }
    ~TPatience() { Flag = false; }
    TPatience(const TPatience&) = delete;
    TPatience& operator=(const TPatience&) = delete;
};

class TPgSession final : public TDbSession {
public:
    TPgSession(const TPqApi& api, const TConnectSettings& settings)
        : F(api)
        , FSettings(settings)
    {
        FConn = Connect(settings);
        if (!FConn)
            throw EDatabaseError(SqlError("out of memory"));
        if (F.PQstatus(FConn) != CONNECTION_OK) {
            const std::string message = SqlError(F.PQerrorMessage(FConn));
            F.PQfinish(FConn);
            throw EDatabaseError(message);
        }
        // Notices ("... does not exist, skipping") are not failures; libpq would print them.
        F.PQsetNoticeProcessor(
            FConn, [](void*, const char*) {}, nullptr);
        try {
            Execute("SET CLIENT_ENCODING TO 'UTF8'", false);
            FTimeout = settings.StatementTimeout;
        } catch (...) {
            F.PQfinish(FConn);
            throw;
        }
    }

    // A connection with the settings (the caller checks its status); null when out of memory.
    PGconn* Connect(const TConnectSettings& settings) const
    {
        const std::string port = std::to_string(settings.Port == 0 ? 5432 : settings.Port);
        const std::string timeout = std::to_string(settings.ConnectTimeout);
        // Each value goes in its own slot and expand_dbname is off, so no value is ever parsed
        // as connection options. An empty value leaves libpq's default in force.
        const char* const keywords[]
            = { "host", "port", "dbname", "user", "password", "connect_timeout", nullptr };
        const char* const values[]
            = { settings.HostName.c_str(), port.c_str(), settings.Database.c_str(),
                  settings.User.c_str(), settings.Password.c_str(), timeout.c_str(), nullptr };
        return F.PQconnectdbParams(keywords, values, 0);
    }

    // Asked on a connection of its own: whether the server is working on this session's
    // statement (running it, not waiting for a lock another session holds). False when that
    // cannot be told within the time limit, or on a server too old to say.
    bool StatementRunning() const
    {
        const char* version = F.PQparameterStatus(FConn, "server_version");
        if (!version || std::atoi(version) < 10)
            return false;
        TConnectSettings settings = FSettings;
        settings.ConnectTimeout = std::max(1, FTimeout);
        PGconn* side = Connect(settings);
        if (!side)
            return false;
        bool running = false;
        const std::string query
            = "SELECT CASE WHEN state = 'active' AND coalesce(wait_event_type, "
              "'') <> 'Lock' THEN 1 ELSE 0 END FROM pg_catalog.pg_stat_activity "
              "WHERE pid = "
            + std::to_string(F.PQbackendPID(FConn));
        if (F.PQstatus(side) == CONNECTION_OK && F.PQsendQuery(side, query.c_str())) {
            using Clock = std::chrono::steady_clock;
            const auto deadline = Clock::now() + std::chrono::seconds(std::max(1, FTimeout));
            bool answered = true;
            while (F.PQisBusy(side)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now());
                if (left.count() <= 0 || !PollSocket(side, false, int(left.count()))
                    || !F.PQconsumeInput(side)) {
                    answered = false;
                    break;
                }
            }
            while (answered) {
                PGresult* result = F.PQgetResult(side);
                if (!result)
                    break;
                running = running
                    || (F.PQresultStatus(result) == PGRES_TUPLES_OK && F.PQntuples(result) == 1
                        && std::string_view(F.PQgetvalue(result, 0, 0)) == "1");
                F.PQclear(result);
            }
        }
        F.PQfinish(side);
        return running;
    }

    ~TPgSession() override
    {
        PipelineEnd();
        BulkRollback();
        F.PQfinish(FConn);
    }

    std::optional<std::string> Execute(const std::string& text, bool wantValue) override
    {
        if (FGivenUp)
            throw EDatabaseError(SqlError("no connection to the server"));
        PGresult* result
            = FTimeout > 0 || Stoppable() ? ExecWithin(text) : F.PQexec(FConn, text.c_str());
        if (!result)
            throw EDatabaseError(SqlError(F.PQerrorMessage(FConn)));
        std::optional<std::string> value;
        switch (F.PQresultStatus(result)) {
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            break;
        case PGRES_TUPLES_OK:
            if (wantValue && F.PQntuples(result) > 0 && F.PQnfields(result) > 0
                && !F.PQgetisnull(result, 0, 0))
                value.emplace(F.PQgetvalue(result, 0, 0), F.PQgetlength(result, 0, 0));
            break;
        default: {
            const std::string message = SqlError(F.PQresultErrorMessage(result));
            F.PQclear(result);
            throw EDatabaseError(message);
        }
        }
        F.PQclear(result);
        return value;
    }

    bool Broken() const override { return FGivenUp || F.PQstatus(FConn) != CONNECTION_OK; }

    int ServerVersion() const override { return F.PQserverVersion(FConn); }
    long long ServerProcess() const override { return F.PQbackendPID(FConn); }

    bool StandardConformingStrings() const override
    {
        const char* value = F.PQparameterStatus(FConn, "standard_conforming_strings");
        return value && std::string_view(value) == "on";
    }

    void BulkStart(const std::vector<std::string>& before, const std::string& table,
        const std::vector<std::string>& columns, const std::vector<bool>& nullWhenEmpty) override
    {
        FNullWhenEmpty = nullWhenEmpty;
        FNullWhenEmpty.resize(columns.size());
        try {
            Execute("BEGIN", false);
            FInTransaction = true;
            // A large load may well take longer than a statement may: during the copy the
            // time limit counts the server's silence (see Await).
            for (const std::string& text : before)
                Execute(text, false);
            FBinary = BinaryKinds(table, columns);
            FKeysAfter = DeferKeys(table, columns);
            std::string copy = "COPY " + table + " (";
            for (std::size_t i = 0; i < columns.size(); ++i)
                copy += (i ? ", " : "") + columns[i];
            copy += FBinary.empty() ? ") FROM STDIN" : ") FROM STDIN (FORMAT binary)";
            if (!F.PQsendQuery(FConn, copy.c_str()))
                throw EDatabaseError(SqlError(F.PQerrorMessage(FConn)));
            FCopying = true; // until the server answers otherwise, a copy may be open
            PGresult* result = NextResult();
            if (!result)
                throw EDatabaseError(SqlError(F.PQerrorMessage(FConn)));
            if (F.PQresultStatus(result) != PGRES_COPY_IN) {
                const std::string message = SqlError(F.PQresultErrorMessage(result));
                F.PQclear(result);
                EndCopy();
                throw EDatabaseError(message);
            }
            F.PQclear(result);
        } catch (const EDatabaseError& error) {
            BulkRollback();
            throw EBulkLoadError(error.what(), 0);
        }
        // Sending without blocking, so that a server that stops reading is given up in time.
        F.PQsetnonblocking(FConn, 1);
        FBuffer.clear();
        FBuffer.reserve(kChunk + 4096);
        FBulkRecords = 0;
        if (!FBinary.empty())
            AppendPgBinaryHeader(FBuffer);
    }

    // Runs a statement inside the load's transaction under a savepoint, and gives the one value
    // it answers: false when it is refused, the transaction going on as before it.
    bool TryInLoad(const std::string& text, std::optional<std::string>* answer = nullptr)
    {
        Execute("SAVEPOINT rowferry_try", false);
        try {
            std::optional<std::string> value = Execute(text, answer != nullptr);
            if (answer)
                *answer = std::move(value);
        } catch (const EDatabaseError&) {
            Execute("ROLLBACK TO SAVEPOINT rowferry_try", false);
            return false;
        }
        Execute("RELEASE SAVEPOINT rowferry_try", false);
        return true;
    }
    std::optional<std::string> AskInLoad(const std::string& query)
    {
        std::optional<std::string> answer;
        return TryInLoad(query, &answer) ? answer : std::nullopt;
    }

    // The binary form of each column, when every column's type has one and some column is of
    // a type whose text form costs the server much more to read (numbers, dates): empty for
    // COPY's text form. Asked of the server inside the load's transaction, after the
    // statements before it (which may have made the table).
    std::vector<PgBinaryKind> BinaryKinds(
        const std::string& table, const std::vector<std::string>& columns)
    {
        const char* version = F.PQparameterStatus(FConn, "server_version");
        if (!version || std::atoi(version) < 9 || columns.empty())
            return {};
        // The types of the columns as the COPY names them: one row of typed NULLs.
        std::string query = "SELECT ";
        for (std::size_t i = 0; i < columns.size(); ++i)
            query += (i ? " || ',' || " : "") + std::string("CAST(CAST(pg_catalog.pg_typeof(s.")
                + columns[i] + ") AS oid) AS text)";
        query += " FROM (SELECT 1) AS one LEFT JOIN (SELECT ";
        for (std::size_t i = 0; i < columns.size(); ++i)
            query += (i ? ", " : "") + columns[i];
        query += " FROM " + table + " LIMIT 0) AS s ON true";
        // A query refused (a column the table lacks) leaves the copy to say what is wrong.
        const std::optional<std::string> answer = AskInLoad(query);
        std::vector<PgBinaryKind> kinds;
        bool typed = false;
        std::size_t start = 0;
        while (answer && start <= answer->size()) {
            std::size_t end = answer->find(',', start);
            if (end == std::string::npos)
                end = answer->size();
            const auto kind = PgBinaryKindOf(
                static_cast<unsigned>(std::strtoul(answer->c_str() + start, nullptr, 10)));
            if (!kind)
                return {};
            typed = typed || *kind != PgBinaryKind::Text;
            kinds.push_back(*kind);
            start = end + 1;
        }
        if (!typed || kinds.size() != columns.size())
            return {};
        return kinds;
    }

    // A table made by this very transaction (none other sees it yet) whose primary key the
    // copy does not fill (a key numbered by the server): its key is taken off before the copy
    // and put back, the same, after it, which builds its index at once instead of row by row
    // (a quarter of the server's time for a table of a few text columns). Returns the
    // statements that put the keys back; none for any other table.
    std::vector<std::string> DeferKeys(
        const std::string& table, const std::vector<std::string>& columns)
    {
        const char* version = F.PQparameterStatus(FConn, "server_version");
        if (!version || std::atoi(version) < 10 || columns.empty())
            return {};
        std::string stored;
        for (std::size_t i = 0; i < columns.size(); ++i)
            stored += (i ? ", " : "") + PgTextLiteral(StoredName(columns[i]));
        const std::string query
            = "SELECT octet_length(pg_catalog.quote_ident(k.conname)) || ':' || "
              "pg_catalog.quote_ident(k.conname) || ' ' || pg_catalog.pg_get_constraintdef(k.oid) "
              "FROM pg_catalog.pg_constraint AS k JOIN pg_catalog.pg_class AS c ON c.oid = "
              "k.conrelid WHERE k.conrelid = CAST("
            + PgTextLiteral(table)
            + " AS regclass) AND k.contype = 'p' "
              "AND CAST(c.xmin AS text) = CAST(txid_current() % 4294967296 AS text) "
              "AND NOT k.conkey && ARRAY(SELECT a.attnum FROM pg_catalog.pg_attribute AS a "
              "WHERE a.attrelid = k.conrelid AND a.attname = ANY (ARRAY["
            + stored + "]))";
        const std::optional<std::string> key = AskInLoad(query);
        // "7:rf_pkey PRIMARY KEY (idkey)": the length of the quoted name, the name, its kind.
        const std::size_t colon = key ? key->find(':') : std::string::npos;
        if (colon == std::string::npos)
            return {};
        const std::size_t length = std::strtoul(key->c_str(), nullptr, 10);
        const std::string definition = key->substr(colon + 1);
        if (length == 0 || length >= definition.size())
            return {};
        // A key that cannot be taken off (another table of the same statements refers to it)
        // stays as it is.
        if (!TryInLoad("ALTER TABLE " + table + " DROP CONSTRAINT " + definition.substr(0, length)))
            return {};
        return { "ALTER TABLE " + table + " ADD CONSTRAINT " + definition };
    }

    void BulkAdd(std::span<const std::string_view> values) override
    {
        ++FBulkRecords;
        if (!FBinary.empty()) {
            AppendPgBinaryFieldCount(FBuffer, static_cast<int>(values.size()));
            for (std::size_t i = 0; i < values.size(); ++i) {
                if (values[i].empty() && FNullWhenEmpty[i]) {
                    AppendPgBinaryNull(FBuffer);
                } else if (std::string error;
                           !AppendPgBinaryField(FBuffer, FBinary[i], values[i], error)) {
                    // As the server says it of the same value in COPY's text form.
                    BulkRollback();
                    throw EBulkLoadError(SqlError(("ERROR:  " + error).c_str()), FBulkRecords);
                }
            }
            if (FBuffer.size() >= kChunk)
                SendBuffer();
            return;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i)
                FBuffer += '\t';
            if (values[i].empty() && FNullWhenEmpty[i])
                FBuffer += "\\N";
            else
                AppendCopyText(FBuffer, values[i]);
        }
        FBuffer += '\n';
        if (FBuffer.size() >= kChunk)
            SendBuffer();
    }

    void BulkCommit() override
    {
        if (!FBinary.empty())
            AppendPgBinaryTrailer(FBuffer);
        SendBuffer();
        int ended;
        while ((ended = F.PQputCopyEnd(FConn, nullptr)) == 0)
            AwaitOrGiveUp(true);
        if (ended < 0)
            CopyFailed();
        Flush();
        if (const std::optional<EBulkLoadError> error = EndCopy()) {
            BulkRollback();
            throw *error;
        }
        try {
            const TPatience patient(FPatient);
            for (const std::string& text : FKeysAfter)
                Execute(text, false);
            for (const std::string& text : BulkAfter)
                BulkAfterValue = Execute(text, true);
        } catch (const EDatabaseError& error) {
            BulkRollback();
            throw EBulkLoadError(error.what(), 0);
        }
        // Stopped while the statements ran, though they ended: nothing of the load stays.
        if (BulkStopWanted && BulkStopWanted()) {
            BulkRollback();
            throw EBulkLoadError(SqlError("the load was stopped"), 0);
        }
        BulkStopWanted = nullptr; // the commit, once sent, is seen through
        FInTransaction = false; // a failed COMMIT ends the transaction too
        try {
            const TPatience patient(FPatient);
            Execute("COMMIT", false);
        } catch (const EDatabaseError& error) {
            throw EBulkLoadError(error.what(), 0);
        }
    }

    void BulkRollback() noexcept override
    {
        if (FCopying && !FGivenUp) {
            // The server ends the copy with an error and keeps nothing of it.
            if (F.PQputCopyEnd(FConn, "bulk load cancelled") >= 0) {
                while (F.PQflush(FConn) == 1 && Await(true))
                    F.PQconsumeInput(FConn);
            }
            EndCopy();
        }
        FCopying = false;
        FBuffer.clear();
        if (FInTransaction) {
            FInTransaction = false;
            try {
                Execute("ROLLBACK", false);
            } catch (const EDatabaseError&) {
                // a connection given up or lost ends the transaction on the server too
            }
        }
    }

    bool PipelineStart() override
    {
        if (!F.Pipeline || FGivenUp || F.PQenterPipelineMode(FConn) != 1)
            return false;
        // Sending without blocking: while the server's answers are not read, it may stop
        // reading; the answers are read while sending (see PipelineFlush).
        F.PQsetnonblocking(FConn, 1);
        FPipeline = true;
        FDue.clear();
        FAnswers.clear();
        FHavePending = false;
        FCancelled = FCancelPending = false;
        FSegmentFailed = false;
        FCommitRefusal.clear();
        FLost.reset();
        FUnflushed = 0;
        return true;
    }

    void PipelineSend(const std::string& text) override
    {
        if (!PipelineQueued())
            return;
        if (!F.PQsendQueryParams(FConn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            return PipelineLost(SqlError(F.PQerrorMessage(FConn)));
        FDue.push_back(TDue::Statement);
        if (++FUnflushed >= kFlushEvery)
            PipelineFlush();
    }

    void PipelineSync() override
    {
        if (!PipelineQueued())
            return;
        if (F.PQpipelineSync(FConn) != 1)
            return PipelineLost(SqlError(F.PQerrorMessage(FConn)));
        FDue.push_back(TDue::Sync);
        FUnflushed = 0; // the server sends its answers at a sync in any case
        PipelineFlush();
    }

    bool PipelineNext(TPipelineAnswer& answer, bool wait) override
    {
        for (;;) {
            // Without waiting, the socket is read once a run of statements sent: reading it
            // after each one would cost a system call a statement.
            if (FAnswers.empty() && !FDue.empty() && !FLost && (wait || !FReadSinceFlush)) {
                FReadSinceFlush = true;
                if (!F.PQconsumeInput(FConn))
                    PipelineLost(SqlError(F.PQerrorMessage(FConn)));
                Collect();
            }
            // What came before a loss is told first: a group committed before it stays so.
            if (!FAnswers.empty()) {
                answer = std::move(FAnswers.front());
                FAnswers.pop_front();
                return true;
            }
            if (FLost)
                throw EDatabaseError(*FLost);
            if (FDue.empty() || !wait)
                return false;
            // What the server is to answer must have reached it.
            PipelineFlush();
            PipelineAwait(false);
        }
    }

    void PipelineEnd() noexcept override
    {
        if (!FPipeline)
            return;
        FPipeline = false;
        FAnswers.clear();
        if (FGivenUp || F.PQstatus(FConn) != CONNECTION_OK)
            return;
        if (!FDue.empty() || F.PQexitPipelineMode(FConn) != 1) {
            FGivenUp = true; // answers still due: the connection cannot serve anything else
            return;
        }
        F.PQsetnonblocking(FConn, 0);
    }

private:
    // Pipeline: statements are handed to the kernel in runs of this many, so that the server
    // starts on them early without a system call for every one.
    static constexpr int kFlushEvery = 64;

    enum class TDue { Statement, Sync };
    using Clock = std::chrono::steady_clock;

    // Before something is queued: false once the connection is lost (the loss is told by
    // PipelineNext, after the answers that came before it). The time limit counts from now
    // when nothing was due.
    bool PipelineQueued()
    {
        if (FLost)
            return false;
        if (FGivenUp)
            throw EDatabaseError(SqlError("no connection to the server"));
        if (FDue.empty()) {
            FLastAnswer = Clock::now();
            FCancelled = false;
        }
        return true;
    }

    // The connection is gone (or given up): kept to be told once the answers read before it
    // are taken.
    void PipelineLost(const std::string& message)
    {
        FGivenUp = true;
        if (!FLost)
            FLost = message;
    }

    // Sends all that libpq holds, reading the server's answers meanwhile: a server whose
    // answers are not read stops reading in turn. A flush request first: the server otherwise
    // holds its answers until a sync or a full buffer, and a statement that waits would hold
    // back the answers of those before it.
    void PipelineFlush()
    {
        if (FUnflushed > 0 && F.PQsendFlushRequest(FConn) != 1)
            return PipelineLost(SqlError(F.PQerrorMessage(FConn)));
        FUnflushed = 0;
        FReadSinceFlush = false;
        for (int left; !FLost && (left = F.PQflush(FConn)) != 0;) {
            if (left < 0)
                return PipelineLost(SqlError(F.PQerrorMessage(FConn)));
            if (!PipelineAwait(true))
                return;
            if (!F.PQconsumeInput(FConn))
                return PipelineLost(SqlError(F.PQerrorMessage(FConn)));
            Collect();
        }
    }

    // Waits until the socket can be read (or written, with `write`). The time limit counts
    // the server's silence since its last answer: at the limit the server is asked to cancel
    // the statement in progress, which then fails; a server that does not answer even that
    // within a grace time is given up, as in ExecWithin (false).
    bool PipelineAwait(bool write)
    {
        for (;;) {
            int wait = -1;
            if (FTimeout > 0) {
                const auto deadline = FCancelled
                    ? FCancelAt + std::chrono::seconds(1 + FTimeout / 4)
                    : FLastAnswer + std::chrono::seconds(FTimeout);
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now());
                if (left.count() <= 0) {
                    if (FCancelled) {
                        PipelineLost(SqlError(GivenUpText().c_str()));
                        return false;
                    }
                    SendCancel();
                    FCancelled = FCancelPending = true;
                    FCancelAt = Clock::now();
                    continue;
                }
                wait = int(left.count());
            }
            if (PollSocket(write, wait))
                return true;
        }
    }

    // Turns the results libpq has read into answers, without waiting.
    void Collect()
    {
        int idle = 0; // results of nothing in a row: the next one needs more input
        while (!FLost && !FDue.empty() && !F.PQisBusy(FConn) && idle < 2) {
            PGresult* result = F.PQgetResult(FConn);
            if (!result) {
                if (FDue.front() == TDue::Statement && FHavePending) {
                    // The end of the statement's results.
                    FAnswers.push_back(std::move(FPending));
                    FDue.pop_front();
                    FHavePending = false;
                } else {
                    ++idle; // between a failed commit and its sync, or nothing read yet
                }
                if (F.PQstatus(FConn) != CONNECTION_OK)
                    PipelineLost(SqlError(F.PQerrorMessage(FConn)));
                continue;
            }
            idle = 0;
            Take(result);
        }
    }

    void Take(PGresult* result)
    {
        FLastAnswer = Clock::now();
        FCancelled = false;
        const ExecStatusType status = F.PQresultStatus(result);
        TPipelineAnswer answer;
        if (status == PGRES_PIPELINE_SYNC) {
            F.PQclear(result);
            if (FDue.front() != TDue::Sync)
                return PipelineLost(
                    SqlError("the server's answers do not match the statements sent"));
            FDue.pop_front();
            answer.Kind = TPipelineAnswer::TKind::GroupEnd;
            if (!FCommitRefusal.empty()) {
                answer.State = TPipelineAnswer::TState::Refused;
                answer.Message = std::move(FCommitRefusal);
            } else if (FSegmentFailed) {
                answer.State = TPipelineAnswer::TState::Skipped;
            }
            FSegmentFailed = false;
            FCommitRefusal.clear();
            FCancelPending = false;
            FAnswers.push_back(std::move(answer));
            return;
        }
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK
            || status == PGRES_EMPTY_QUERY) {
            if (status == PGRES_TUPLES_OK && F.PQntuples(result) > 0 && F.PQnfields(result) > 0
                && !F.PQgetisnull(result, 0, 0))
                answer.Value.assign(F.PQgetvalue(result, 0, 0), F.PQgetlength(result, 0, 0));
            F.PQclear(result);
        } else if (status == PGRES_PIPELINE_ABORTED) {
            F.PQclear(result);
            answer.State = TPipelineAnswer::TState::Skipped;
            FSegmentFailed = true;
        } else {
            std::string message = SqlError(F.PQresultErrorMessage(result));
            const char* severity = F.PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
            const char* code = F.PQresultErrorField(result, PG_DIAG_SQLSTATE);
            const bool ends = (severity
                                  && (std::string_view(severity) == "FATAL"
                                      || std::string_view(severity) == "PANIC"))
                || F.PQstatus(FConn) != CONNECTION_OK;
            if (FCancelPending && code && std::string_view(code) == "57014") {
                FCancelPending = false;
                message = SqlError(("the statement did not end within " + std::to_string(FTimeout)
                    + " seconds and was cancelled")
                                       .c_str());
            }
            F.PQclear(result);
            if (ends)
                return PipelineLost(message); // the server ended the session; nothing after it
            FSegmentFailed = true;
            if (FDue.front() == TDue::Sync) {
                FCommitRefusal = std::move(message); // the commit failed
                return;
            }
            answer.State = TPipelineAnswer::TState::Refused;
            answer.Message = std::move(message);
        }
        if (FDue.front() != TDue::Statement || FHavePending)
            return PipelineLost(SqlError("the server's answers do not match the statements sent"));
        FPending = std::move(answer);
        FHavePending = true;
    }

    // COPY data goes to libpq in pieces of about this size.
    static constexpr std::size_t kChunk = 256 * 1024;

    void SendBuffer()
    {
        if (FBuffer.empty())
            return;
        // A record the server refuses shows only when the copy ends: the server skips the rest
        // of the data, which costs it little.
        int put;
        while (
            (put = F.PQputCopyData(FConn, FBuffer.data(), static_cast<int>(FBuffer.size()))) == 0)
            AwaitOrGiveUp(true);
        if (put < 0)
            CopyFailed();
        FBuffer.clear();
        Flush();
    }

    // Sends all that libpq holds, so that its buffer does not grow with the file.
    void Flush()
    {
        for (int left; (left = F.PQflush(FConn)) != 0;) {
            if (left < 0)
                CopyFailed();
            AwaitOrGiveUp(true);
            // The server may have something to say meanwhile; reading it lets it go on.
            if (!F.PQconsumeInput(FConn))
                CopyFailed();
        }
    }

    // Waits until the socket can be read (or, with `write`, written) for at most the time
    // limit and a little more, or for as long as it takes without a limit. False when the
    // server stayed silent that long.
    bool Await(bool write)
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(FTimeout + 1 + FTimeout / 4);
        for (;;) {
            int wait = -1;
            if (FTimeout > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now());
                if (left.count() <= 0)
                    return false;
                wait = int(left.count());
            }
            if (PollSocket(write, wait))
                return true;
        }
    }

    void AwaitOrGiveUp(bool write)
    {
        if (Await(write))
            return;
        FGivenUp = true;
        FCopying = false;
        FInTransaction = false;
        FBuffer.clear();
        throw EBulkLoadError(SqlError(GivenUpText().c_str()), 0);
    }

    // The next result of the statement in progress, read without blocking past the time limit;
    // nullptr when there is none.
    PGresult* NextResult()
    {
        while (F.PQisBusy(FConn)) {
            AwaitOrGiveUp(false);
            if (!F.PQconsumeInput(FConn))
                break; // PQgetResult reports the broken connection
        }
        return F.PQgetResult(FConn);
    }

    // The copy cannot go on: the server refused a record or the connection broke.
    [[noreturn]] void CopyFailed()
    {
        EBulkLoadError error(SqlError(F.PQerrorMessage(FConn)), 0);
        if (std::optional<EBulkLoadError> reported = EndCopy())
            error = *reported;
        BulkRollback();
        throw error;
    }

    // Reads the results of the ended copy and leaves copy mode; the first failure among them.
    std::optional<EBulkLoadError> EndCopy()
    {
        std::optional<EBulkLoadError> failure;
        try {
            while (PGresult* result = NextResult()) {
                const ExecStatusType status = F.PQresultStatus(result);
                if (status != PGRES_COMMAND_OK && status != PGRES_COPY_IN && !failure)
                    failure = Refusal(result);
                F.PQclear(result);
                if (status == PGRES_COPY_IN) {
                    // Still copying: the end could not be sent (a broken connection).
                    failure = EBulkLoadError(SqlError(F.PQerrorMessage(FConn)), 0);
                    break;
                }
            }
        } catch (const EBulkLoadError& silent) {
            failure = silent;
        }
        FCopying = false;
        F.PQsetnonblocking(FConn, 0);
        return failure;
    }

    // The server's failure, with the record that its context names.
    EBulkLoadError Refusal(const PGresult* result)
    {
        std::string message = F.PQresultErrorMessage(result);
        const char* context = F.PQresultErrorField(result, PG_DIAG_CONTEXT);
        std::string rest;
        const long long line = context ? CopyLine(context, rest) : 0;
        if (line > 0) {
            // The data line is the record's number in this load; the caller names the record
            // in its own words, so the "COPY t, line N" context gives way to what it added.
            const std::size_t at = message.find("\nCONTEXT:  ");
            if (at != std::string::npos)
                message.erase(at + 1);
            if (!rest.empty())
                message += "CONTEXT:  " + rest;
        }
        return EBulkLoadError(SqlError(message.c_str()), line);
    }

    // PQexec with a time limit: the last result of the statement (the first error wins, as with
    // PQexec), or nullptr with the connection's error. At the limit the server is asked to
    // cancel the statement: a live server does, the statement fails and the connection stays
    // usable. A server that does not even answer that within a grace time is given up: the
    // connection is closed and the statement's fate on the server is unknown. (The server's own
    // statement_timeout would cost every statement a timer on the server.)
    PGresult* ExecWithin(const std::string& text)
    {
        using Clock = std::chrono::steady_clock;
        // Without a time limit (a load that may be stopped) the deadline moves on with the wait.
        const auto limit = std::chrono::seconds(FTimeout > 0 ? FTimeout : 3600);
        auto deadline = Clock::now() + limit;
        bool cancelled = false;
        bool stopped = false;
        if (!F.PQsendQuery(FConn, text.c_str()))
            return nullptr;
        PGresult* kept = nullptr;
        for (;;) {
            while (F.PQisBusy(FConn)) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now());
                // A load that may be stopped is asked about it a few times a second.
                if (Stoppable())
                    left = std::min(left, std::chrono::milliseconds(250));
                if (left.count() > 0 && PollSocket(false, int(left.count()))) {
                    if (!F.PQconsumeInput(FConn)) {
                        F.PQclear(kept);
                        return nullptr;
                    }
                } else if (!cancelled && Stoppable() && BulkStopWanted()) {
                    cancelled = stopped = true;
                    SendCancel();
                    deadline = Clock::now() + std::chrono::seconds(1 + FTimeout / 4);
                } else if (FTimeout <= 0 && !cancelled && Clock::now() >= deadline) {
                    deadline = Clock::now() + limit;
                } else if (Clock::now() >= deadline) {
                    if (cancelled) {
                        F.PQclear(kept);
                        GiveUp();
                    }
                    // The work of a whole load (its rows moved, its key built, its commit)
                    // takes as long as the load is large: silence is no fault while the server
                    // says it is on it.
                    if (FPatient && StatementRunning()) {
                        deadline = Clock::now() + std::chrono::seconds(FTimeout);
                        continue;
                    }
                    cancelled = true;
                    SendCancel();
                    deadline = Clock::now() + std::chrono::seconds(1 + FTimeout / 4);
                }
            }
            PGresult* next = F.PQgetResult(FConn);
            if (!next)
                break;
            if (kept && F.PQresultStatus(kept) == PGRES_FATAL_ERROR) {
                F.PQclear(next);
                continue;
            }
            F.PQclear(kept);
            kept = next;
        }
        if (cancelled && kept && F.PQresultStatus(kept) == PGRES_FATAL_ERROR) {
            F.PQclear(kept);
            if (stopped)
                throw EDatabaseError(SqlError("the load was stopped"));
            throw EDatabaseError(SqlError(("the statement did not end within "
                + std::to_string(FTimeout) + " seconds and was cancelled")
                                              .c_str()));
        }
        return kept;
    }

    // The statements that end a load that the caller may stop (see BulkStopWanted).
    bool Stoppable() const { return FPatient && BulkStopWanted != nullptr; }

    // Asks the server, on a connection of its own, to cancel the statement in progress. That
    // connection may itself wait on a silent server: it is made on a thread of its own, which
    // is left to end by itself.
    void SendCancel()
    {
        PGcancel* cancel = F.PQgetCancel(FConn);
        if (!cancel)
            return;
        const TPqApi& api = F;
        std::thread([&api, cancel] {
            char error[256];
            api.PQcancel(cancel, error, int(sizeof error));
            api.PQfreeCancel(cancel);
        }).detach();
    }

    // Waits up to `milliseconds` (-1: without a limit) for the socket to be readable (or, with
    // `write`, writable). True when it is, or on a failure that libpq's next call reports.
    bool PollSocket(bool write, int milliseconds) const
    {
        return PollSocket(FConn, write, milliseconds);
    }
    bool PollSocket(PGconn* connection, bool write, int milliseconds) const
    {
#ifdef _WIN32
        WSAPOLLFD socket { static_cast<SOCKET>(F.PQsocket(connection)),
            static_cast<SHORT>(POLLRDNORM | (write ? POLLWRNORM : 0)), 0 };
        return WSAPoll(&socket, 1, milliseconds) != 0;
#else
        pollfd socket { F.PQsocket(connection), static_cast<short>(POLLIN | (write ? POLLOUT : 0)),
            0 };
        return ::poll(&socket, 1, milliseconds) != 0;
#endif
    }

    [[noreturn]] void GiveUp()
    {
        FGivenUp = true;
        throw EDatabaseError(SqlError(GivenUpText().c_str()));
    }

    std::string GivenUpText() const
    {
        return "the server did not answer within " + std::to_string(FTimeout)
            + " seconds; the connection was closed";
    }

    const TPqApi& F;
    PGconn* FConn = nullptr;
    bool FInTransaction = false;
    bool FCopying = false;
    std::string FBuffer;
    std::vector<bool> FNullWhenEmpty;
    std::vector<PgBinaryKind> FBinary; // the load's columns in binary form; empty: text form
    std::vector<std::string> FKeysAfter; // puts back the keys taken off for the copy
    long long FBulkRecords = 0; // records given to the load
    TConnectSettings FSettings; // for a connection of its own that asks about this one
    int FTimeout = 0;
    bool FPatient = false; // a statement at the limit waits on while the server works on it
    bool FGivenUp = false;

    // Pipeline mode: what was sent and is not yet answered, in order, and the answers read.
    bool FPipeline = false;
    std::deque<TDue> FDue;
    std::deque<TPipelineAnswer> FAnswers;
    TPipelineAnswer FPending; // the statement's result, until libpq ends its results
    bool FHavePending = false;
    bool FSegmentFailed = false; // a statement since the last sync failed or was skipped
    std::string FCommitRefusal; // the commit at the coming sync failed
    int FUnflushed = 0;
    bool FReadSinceFlush = false;
    Clock::time_point FLastAnswer;
    Clock::time_point FCancelAt;
    bool FCancelled = false; // asked to cancel since the last answer
    bool FCancelPending = false; // the cancel has not yet shown as a failed statement
    std::optional<std::string> FLost; // the connection's loss, told after the answers before it
};

} // namespace

std::unique_ptr<TDbSession> OpenPostgreSQL(const TConnectSettings& settings)
{
    return std::make_unique<TPgSession>(BindFirstLibrary<TPqApi>(settings.Libraries), settings);
}

} // namespace rowferry::db
