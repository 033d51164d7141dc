#pragma once

// Helpers shared by the database component's tests.

#include "db/db_connection.h"
#include "table/database_error.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

inline std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The test PostgreSQL server's settings, from PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE.
inline void ConfigureFromEnvironment(TDbConnection& connection)
{
    connection.SetProtocol("postgresql");
    connection.SetHostName(Env("PGHOST"));
    connection.SetPort(std::atoi(Env("PGPORT").c_str()));
    connection.SetUser(Env("PGUSER"));
    connection.SetPassword(Env("PGPASSWORD"));
    connection.SetDatabase(Env("PGDATABASE"));
}

// A test with a connection and a query on it.
class TConnectionTest : public ::testing::Test {
protected:
    void Exec(std::vector<std::string> lines)
    {
        FQuery.SQL() = std::move(lines);
        FQuery.ExecSQL();
    }

    std::optional<std::string> Scalar(std::vector<std::string> lines)
    {
        FQuery.SQL() = std::move(lines);
        return FQuery.ExecScalar();
    }

    TDbConnection FConnection;
    TDbQuery FQuery { FConnection };
};

// A test against the PostgreSQL server of the PG* variables (scripts/test starts one);
// skipped when there is none.
class TPostgreSQLTest : public TConnectionTest {
protected:
    void SetUp() override
    {
        if (Env("PGHOST").empty())
            GTEST_SKIP() << "PGHOST is not set: no PostgreSQL server to test against "
                            "(scripts/test starts one)";
        Configure(FConnection);
    }

    void TearDown() override
    {
        for (const std::string& table : FTables)
            Exec({ "drop table if exists " + table });
    }

    static void Configure(TDbConnection& connection) { ConfigureFromEnvironment(connection); }

    // A table name of this test's own, dropped at the end: parallel runs share the server.
    std::string TableName(std::string_view prefix)
    {
        FTables.push_back(std::string(prefix) + std::to_string(::getpid()) + "_"
            + std::to_string(FTables.size()));
        return FTables.back();
    }

    std::vector<std::string> FTables;
};

// The message of the EDatabaseError that `action` throws, or a marker when it throws none.
template <class TAction> std::string DatabaseErrorOf(TAction action)
{
    try {
        action();
    } catch (const EDatabaseError& error) {
        return error.what();
    }
    return "<no EDatabaseError>";
}

// A TCP socket on the loopback interface; with `listening`, it accepts connections into its
// backlog but never answers, like a server that hangs.
class TLoopbackSocket {
public:
    explicit TLoopbackSocket(bool listening)
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &size);
        FPort = ntohs(address.sin_port);
        if (listening)
            ::listen(FSocket, 4);
    }
    ~TLoopbackSocket() { ::close(FSocket); }
    // Without `listening`, nothing accepts connections on this port.
    int Port() const { return FPort; }

private:
    int FSocket = -1;
    int FPort = 0;
};

// The statements that make the commit of a transaction that stored the row of `codice` into
// `table` wait while another session holds the advisory lock `key` (a deferred trigger takes it
// at the commit): a commit the server has received and not yet answered, at a known point.
inline std::vector<std::string> CommitWaitsForLock(
    const std::string& table, const std::string& codice, long long key)
{
    return { "create or replace function " + table
            + "_wait() returns trigger language plpgsql as $$ begin perform "
              "pg_advisory_xact_lock_shared("
            + std::to_string(key) + "); return null; end $$",
        "create constraint trigger wait after insert on " + table
            + " deferrable initially deferred for each row when (new.codice = '" + codice
            + "') execute function " + table + "_wait()" };
}

// A query counting the sessions that wait for the advisory lock `key` (a key below 2^32).
inline std::string WaitingForLockQuery(long long key)
{
    return "select count(*) from pg_locks where locktype = 'advisory' and not granted and objid = "
        + std::to_string(key);
}
