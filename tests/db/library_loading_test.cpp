// Choosing the driver and loading its client library. None of these reach a server: each
// failure happens before any connection is attempted.

#include "db/client_library.h"
#include "db/db_connection.h"
#include "tests/db/db_test_support.h"

#include <gtest/gtest.h>

namespace {

const char* const kNoDriver = "Requested database driver was not found";

std::string NoLibrary(const std::string& names)
{
    return "None of the dynamic libraries can be found or is not loadable: " + names
        + " !\n\rUse TDbConnection.LibraryLocation if the location is invalid.";
}

TEST(ConnectionSettings, StartUpValues)
{
    TDbConnection connection;
    EXPECT_EQ(connection.Protocol(), "postgresql-8");
    EXPECT_EQ(connection.HostName(), "");
    EXPECT_EQ(connection.Port(), 0);
    EXPECT_EQ(connection.Database(), "");
    EXPECT_EQ(connection.User(), "");
    EXPECT_EQ(connection.Password(), "");
    EXPECT_EQ(connection.LibraryLocation(), "");
    EXPECT_EQ(connection.ConnectTimeout(), 15);
    EXPECT_STREQ(TDbConnection::ClientCodepage, "UTF8");
    EXPECT_FALSE(connection.Connected());
}

class UnknownProtocolTest : public ::testing::TestWithParam<const char*> { };

// Names compare exactly: another letter case is another protocol.
TEST_P(UnknownProtocolTest, NoDriver)
{
    TDbConnection connection;
    connection.SetProtocol(GetParam());
    EXPECT_EQ(DatabaseErrorOf([&] { connection.Connect(); }), kNoDriver);
    EXPECT_FALSE(connection.Connected());

    TDbQuery query(connection);
    query.SQL() = { "delete from t" };
    EXPECT_EQ(DatabaseErrorOf([&] { query.ExecSQL(); }), kNoDriver);
    EXPECT_EQ(DatabaseErrorOf([&] { connection.StandardConformingStrings(); }), kNoDriver);
}

INSTANTIATE_TEST_SUITE_P(Names, UnknownProtocolTest,
    ::testing::Values("", "PostgreSQL", "MSSQL", "mysql", "postgresql-9"));

// A statement that cannot be sent is refused before any driver is looked for, as the import
// sees with an empty table definition.
TEST(UnknownProtocol, EmptyStatementFirst)
{
    TDbConnection connection;
    connection.SetProtocol("");
    TDbQuery query(connection);
    query.SQL() = {};
    EXPECT_EQ(DatabaseErrorOf([&] { query.ExecSQL(); }), "SQL Query is empty");
}

struct TLocationCase {
    const char* Protocol;
    std::string Location;
};

void PrintTo(const TLocationCase& c, std::ostream* out)
{
    *out << c.Protocol << " with " << c.Location;
}

class LibraryLocationTest : public ::testing::TestWithParam<TLocationCase> { };

// A file that does not exist, and a library that lacks the protocol's functions (the other
// protocol's client library), both fail with the location as the only name tried.
TEST_P(LibraryLocationTest, NotLoadable)
{
    TDbConnection connection;
    connection.SetProtocol(GetParam().Protocol);
    connection.SetHostName("127.0.0.1");
    connection.SetLibraryLocation(GetParam().Location);
    EXPECT_EQ(DatabaseErrorOf([&] { connection.Connect(); }), NoLibrary(GetParam().Location));
    EXPECT_FALSE(connection.Connected());
}

INSTANTIATE_TEST_SUITE_P(Files, LibraryLocationTest,
    ::testing::Values(TLocationCase { "postgresql", "/nonexistent/libpq.so.5" },
        TLocationCase { "mssql", "/nonexistent/libsybdb.so.5" },
        TLocationCase { "postgresql-7", "libsybdb.so.5" }, TLocationCase { "mssql", "libpq.so.5" }),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(LibraryNames, JoinedInOrder)
{
    EXPECT_EQ(rowferry::db::NoLibraryMessage({ "libpq.so.5", "libpq.so" }),
        NoLibrary("libpq.so.5, libpq.so"));
}

} // namespace
