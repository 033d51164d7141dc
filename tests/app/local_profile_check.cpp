// Reads the servers.csv that the local server's set-up wrote and connects through its one
// profile with the program's own table, profile reading and connection components.

#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "table/csv_dataset.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(LocalServerProfile, ConnectsThroughTheWrittenProfile)
{
    const char* file = std::getenv("ROWFERRY_PROFILE_FILE");
    if (file == nullptr)
        GTEST_SKIP() << "run through local_postgres_test.sh, which sets ROWFERRY_PROFILE_FILE";

    TCsvDataSet profiles;
    profiles.SetDelimiter(',');
    profiles.SetFirstLineAsSchema(true);
    profiles.SetFileMustExist(true);
    profiles.SetFileName(file);
    profiles.Open();
    ASSERT_EQ(profiles.RecordCount(), 1);
    EXPECT_EQ(profiles.FieldByName("descr").AsString(), "PostgreSQL locale");
    EXPECT_EQ(profiles.FieldByName("dbtype").AsString(), "postgresql");
    EXPECT_EQ(profiles.FieldByName("database").AsString(), "rowferry");
    // No secret in the file: the socket's peer authentication stands in for a password.
    EXPECT_EQ(profiles.FieldByName("pass").AsString(), "");

    TDbConnection connection;
    porting::ApplyProfile(profiles, connection);
    connection.Connect();
    TDbQuery query(connection);
    query.SQL() = { "select current_database()" };
    EXPECT_EQ(query.ExecScalar(), "rowferry");
    query.SQL() = { "create table rowferry_check (x varchar(10))" };
    query.ExecSQL();
    query.SQL() = { "drop table rowferry_check" };
    query.ExecSQL();
}

} // namespace
