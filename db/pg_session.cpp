// PostgreSQL through libpq, loaded at run time.

#include "db/client_library.h"
#include "db/db_session.h"

#include <chrono>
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
    X(PQsetNoticeProcessor)

struct TPqApi {
#define ROWFERRY_DECLARE(fn) decltype(&::fn) fn = nullptr;
    ROWFERRY_PQ_FUNCTIONS(ROWFERRY_DECLARE)
#undef ROWFERRY_DECLARE

    bool Bind(void* library)
    {
        bool ok = true;
#define ROWFERRY_BIND(fn) ok = BindFunction(library, #fn, fn) && ok;
        ROWFERRY_PQ_FUNCTIONS(ROWFERRY_BIND)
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

class TPgSession final : public TDbSession {
public:
    TPgSession(const TPqApi& api, const TConnectSettings& settings)
        : F(api)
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
        FConn = F.PQconnectdbParams(keywords, values, 0);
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

    ~TPgSession() override { F.PQfinish(FConn); }

    std::optional<std::string> Execute(const std::string& text, bool wantValue) override
    {
        if (FGivenUp)
            throw EDatabaseError(SqlError("no connection to the server"));
        PGresult* result = FTimeout > 0 ? ExecWithin(text) : F.PQexec(FConn, text.c_str());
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

    bool StandardConformingStrings() const override
    {
        const char* value = F.PQparameterStatus(FConn, "standard_conforming_strings");
        return value && std::string_view(value) == "on";
    }

private:
    // PQexec with a time limit: the last result of the statement (the first error wins, as with
    // PQexec), or nullptr with the connection's error. At the limit the server is asked to
    // cancel the statement: a live server does, the statement fails and the connection stays
    // usable. A server that does not even answer that within a grace time is given up: the
    // connection is closed and the statement's fate on the server is unknown. (The server's own
    // statement_timeout would cost every statement a timer on the server.)
    PGresult* ExecWithin(const std::string& text)
    {
        using Clock = std::chrono::steady_clock;
        auto deadline = Clock::now() + std::chrono::seconds(FTimeout);
        bool cancelled = false;
        if (!F.PQsendQuery(FConn, text.c_str()))
            return nullptr;
        PGresult* kept = nullptr;
        for (;;) {
            while (F.PQisBusy(FConn)) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - Clock::now());
                if (left.count() > 0 && WaitReadable(int(left.count()))) {
                    if (!F.PQconsumeInput(FConn)) {
                        F.PQclear(kept);
                        return nullptr;
                    }
                } else if (Clock::now() >= deadline) {
                    if (cancelled) {
                        F.PQclear(kept);
                        GiveUp();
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
            throw EDatabaseError(SqlError(("the statement did not end within "
                + std::to_string(FTimeout) + " seconds and was cancelled")
                                              .c_str()));
        }
        return kept;
    }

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

    bool WaitReadable(int milliseconds)
    {
#ifdef _WIN32
        WSAPOLLFD socket { static_cast<SOCKET>(F.PQsocket(FConn)), POLLRDNORM, 0 };
        return WSAPoll(&socket, 1, milliseconds) > 0;
#else
        pollfd socket { F.PQsocket(FConn), POLLIN, 0 };
        return ::poll(&socket, 1, milliseconds) > 0;
#endif
    }

    [[noreturn]] void GiveUp()
    {
        FGivenUp = true;
        const std::string text = "the server did not answer within " + std::to_string(FTimeout)
            + " seconds; the connection was closed";
        throw EDatabaseError(SqlError(text.c_str()));
    }

    const TPqApi& F;
    PGconn* FConn = nullptr;
    int FTimeout = 0;
    bool FGivenUp = false;
};

} // namespace

std::unique_ptr<TDbSession> OpenPostgreSQL(const TConnectSettings& settings)
{
    return std::make_unique<TPgSession>(BindFirstLibrary<TPqApi>(settings.Libraries), settings);
}

} // namespace rowferry::db
