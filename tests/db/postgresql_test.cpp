// The component against the real PostgreSQL server that scripts/test starts (PG* variables).

#include "db/db_connection.h"
#include "tests/db/db_test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class PostgreSQLTest : public TPostgreSQLTest {
protected:
    // A table of this test's own with these columns.
    std::string Table(const std::string& columns)
    {
        const std::string name = TableName("rf_db_");
        Exec({ "create table " + name + " (" + columns + ")" });
        return name;
    }
};

TEST_F(PostgreSQLTest, ConnectAndDisconnect)
{
    FConnection.Connect();
    EXPECT_TRUE(FConnection.Connected());
    FConnection.Connect(); // nothing when connected
    const auto backend = Scalar({ "select pg_backend_pid()" });
    FConnection.Connect();
    EXPECT_EQ(Scalar({ "select pg_backend_pid()" }), backend);
    EXPECT_EQ(Scalar({ "show client_encoding" }), "UTF8");

    FConnection.Disconnect();
    EXPECT_FALSE(FConnection.Connected());
    FConnection.Disconnect(); // nothing when not connected

    // A statement connects by itself, on a new session.
    EXPECT_NE(Scalar({ "select pg_backend_pid()" }), backend);
    EXPECT_TRUE(FConnection.Connected());
}

TEST_F(PostgreSQLTest, EveryProtocolName)
{
    for (const char* protocol : { "postgresql", "postgresql-8", "postgresql-7" }) {
        FConnection.Disconnect();
        FConnection.SetProtocol(protocol);
        EXPECT_EQ(Scalar({ "select 1" }), "1") << protocol;
    }
}

// Settings are read at Connect only; changing one leaves the open session alone.
TEST_F(PostgreSQLTest, SettingsTakeEffectAtNextConnect)
{
    FConnection.Connect();
    FConnection.SetDatabase("rf_no_such_database");
    FConnection.SetProtocol("mssql");
    EXPECT_EQ(Scalar({ "select current_database()" }), Env("PGDATABASE"));
    FConnection.Disconnect();
    FConnection.SetProtocol("postgresql");
    EXPECT_NE(DatabaseErrorOf([&] { FConnection.Connect(); }).find("rf_no_such_database"),
        std::string::npos);
}

// The client encoding is UTF8 whatever the environment asks for.
TEST_F(PostgreSQLTest, ClientEncodingAlwaysUtf8)
{
    ::setenv("PGCLIENTENCODING", "LATIN1", 1);
    FConnection.Connect();
    ::unsetenv("PGCLIENTENCODING");
    EXPECT_EQ(Scalar({ "show client_encoding" }), "UTF8");
}

struct TConnectFailure {
    const char* Name;
    void (*Change)(TDbConnection&, int freePort);
    const char* Expected; // a part of the message after "SQL Error: "
};

const TConnectFailure kConnectFailures[] = {
    { "WrongPassword", [](TDbConnection& c, int) { c.SetPassword("Wr0ng pass'word"); },
        "password authentication failed for user" },
    { "UnknownDatabase", [](TDbConnection& c, int) { c.SetDatabase("rf_no_such_database"); },
        "database \"rf_no_such_database\" does not exist" },
    // Each value goes whole: a database name is never read as connection options.
    { "DatabaseIsNotOptions",
        [](TDbConnection& c, int) { c.SetDatabase("postgres host=nowhere.invalid port=1"); },
        "database \"postgres host=nowhere.invalid port=1\" does not exist" },
    { "NothingListening",
        [](TDbConnection& c, int port) {
            c.SetHostName("127.0.0.1");
            c.SetPort(port);
        },
        "Connection refused" },
    { "PortZeroIs5432",
        [](TDbConnection& c, int) {
            c.SetHostName("127.0.0.1");
            c.SetPort(0);
            c.SetPassword("Wr0ng pass'word");
        },
        "port 5432 failed" },
};

void PrintTo(const TConnectFailure& c, std::ostream* out)
{
    *out << c.Name;
}

class PostgreSQLConnectFailure : public PostgreSQLTest,
                                 public ::testing::WithParamInterface<TConnectFailure> { };

TEST_P(PostgreSQLConnectFailure, ServerOrLibraryText)
{
    TLoopbackSocket unused(false);
    GetParam().Change(FConnection, unused.Port());
    const std::string message = DatabaseErrorOf([&] { FConnection.Connect(); });
    EXPECT_EQ(message.rfind("SQL Error: ", 0), 0u) << message;
    EXPECT_NE(message.find(GetParam().Expected), std::string::npos) << message;
    EXPECT_EQ(message.find("pass'word"), std::string::npos) << message;
    EXPECT_EQ(message.find(Env("PGPASSWORD")), std::string::npos) << message;
    EXPECT_NE(message.back(), '\n');
    EXPECT_FALSE(FConnection.Connected());
}

INSTANTIATE_TEST_SUITE_P(Cases, PostgreSQLConnectFailure, ::testing::ValuesIn(kConnectFailures),
    [](const auto& info) { return std::string(info.param.Name); });

// A server that accepts the connection and never answers: the connect gives up.
TEST_F(PostgreSQLTest, ConnectTimeout)
{
    TLoopbackSocket silent(true);
    FConnection.SetHostName("127.0.0.1");
    FConnection.SetPort(silent.Port());
    FConnection.SetConnectTimeout(2); // libpq's shortest
    const std::string message = DatabaseErrorOf([&] { FConnection.Connect(); });
    EXPECT_EQ(message.rfind("SQL Error: ", 0), 0u) << message;
    EXPECT_NE(message.find("timeout expired"), std::string::npos) << message;
}

// A password with blanks and quotes reaches the server as it is.
TEST_F(PostgreSQLTest, PasswordWithBlanksAndQuotes)
{
    const std::string role = "rf_db_role_" + std::to_string(::getpid());
    const std::string password = "p a's\"s w=rd\\";
    Exec({ "drop role if exists " + role });
    Exec({ "create role " + role + " login password 'p a''s\"s w=rd\\'" });
    TDbConnection other;
    Configure(other);
    other.SetUser(role);
    other.SetPassword(password);
    TDbQuery query(other);
    query.SQL() = { "select current_user" };
    const std::string error = DatabaseErrorOf([&] { EXPECT_EQ(query.ExecScalar(), role); });
    other.Disconnect();
    Exec({ "drop role " + role });
    EXPECT_EQ(error, "<no EDatabaseError>");
}

TEST_F(PostgreSQLTest, StatementRefused)
{
    const std::string message
        = DatabaseErrorOf([&] { Exec({ "select * from rf_no_such_table" }); });
    EXPECT_EQ(
        message.rfind("SQL Error: ERROR:  relation \"rf_no_such_table\" does not exist", 0), 0u)
        << message;
    EXPECT_NE(message.back(), '\n');
    // The connection stays usable.
    EXPECT_EQ(Scalar({ "select 1" }), "1");
}

// Texts that are refused before anything is sent: not even a connection is opened.
TEST_F(PostgreSQLTest, RefusedBeforeConnecting)
{
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        { {}, "SQL Query is empty" },
        { { "-- POSTGRESQL", "" }, "SQL Query is empty" },
        { { "select 1 : 2" }, "Incorrect token followed by \":\"" },
        { { "select ?" }, "Input parameter count is less then expected" },
    };
    for (const auto& [lines, expected] : cases) {
        const std::vector<std::string>& text = lines;
        EXPECT_EQ(DatabaseErrorOf([&] { Exec(text); }), expected);
        EXPECT_FALSE(FConnection.Connected());
    }
}

// ':' inside a literal passes whole; ':name' outside goes as NULL; '?' inside a literal is
// only a character.
TEST_F(PostgreSQLTest, ColonsAndQuestionMarks)
{
    const std::string table = Table("idkey serial primary key, a varchar(20), b varchar(20)");
    Exec({ "insert into " + table + " ( ", "a,", "b", ")", "values ( ", "'12:30',", ":b", ")" });
    Exec({ "insert into " + table + " ( ", "a,", "b", ")", "values ( ", "'why?',", "'?'", ")" });
    EXPECT_EQ(Scalar({ "select a from " + table + " where idkey = 1" }), "12:30");
    EXPECT_EQ(Scalar({ "select b from " + table + " where idkey = 1" }), std::nullopt);
    EXPECT_EQ(Scalar({ "select a || b from " + table + " where idkey = 2" }), "why??");
}

// Values travel as UTF-8 both ways, byte for byte, and the server stores those characters.
TEST_F(PostgreSQLTest, Utf8RoundTrip)
{
    const std::string table = Table("v varchar(40)");
    const std::string value = "Citt\xC3\xA0 \xE2\x82\xAC \xF0\x9D\x84\x9E \xC3\xB1";
    Exec({ "-- POSTGRESQL", "insert into " + table + " (v) values ('" + value + "')" });
    EXPECT_EQ(Scalar({ "select v from " + table }), value);
    EXPECT_EQ(Scalar({ "select encode(convert_to(v, 'UTF8'), 'hex') from " + table }),
        "43697474c3a020e282ac20f09d849e20c3b1");
    EXPECT_EQ(Scalar({ "select length(v) from " + table }), "11");
}

TEST_F(PostgreSQLTest, ScalarOfNoRowAndNull)
{
    EXPECT_EQ(Scalar({ "select 1 where false" }), std::nullopt);
    EXPECT_EQ(Scalar({ "select null" }), std::nullopt);
    EXPECT_EQ(Scalar({ "select ''" }), "");
    EXPECT_EQ(Scalar({ "select to_regclass('rf_no_such_table')" }), std::nullopt);
    const std::string table = Table("a int");
    EXPECT_EQ(Scalar({ "select to_regclass('" + table + "')" }), table);
    Exec({ "insert into " + table + " values (1)" });
    EXPECT_EQ(Scalar({ "delete from " + table }), std::nullopt);
}

// Each statement commits on its own: another session sees it at once.
TEST_F(PostgreSQLTest, Autocommit)
{
    const std::string table = Table("a int");
    Exec({ "insert into " + table + " values (7)" });
    TDbConnection other;
    Configure(other);
    TDbQuery query(other);
    query.SQL() = { "select a from " + table };
    EXPECT_EQ(query.ExecScalar(), "7");
}

TEST_F(PostgreSQLTest, StandardConformingStrings)
{
    EXPECT_FALSE(FConnection.Connected());
    EXPECT_TRUE(FConnection.StandardConformingStrings()); // connects
    EXPECT_TRUE(FConnection.Connected());
    Exec({ "set standard_conforming_strings = off" });
    EXPECT_FALSE(FConnection.StandardConformingStrings());
    FConnection.Disconnect();
    EXPECT_TRUE(FConnection.StandardConformingStrings());
}

TEST_F(PostgreSQLTest, LibraryLocation)
{
    FConnection.SetLibraryLocation("libpq.so.5");
    EXPECT_EQ(Scalar({ "select 1" }), "1");
}

} // namespace
