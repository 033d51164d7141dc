#pragma once

// Tests of the engine against the test PostgreSQL server (PG* variables, as scripts/test sets
// them): a table name and a folder of each test's own, dropped and removed at its end, one
// connection for the engine and one for looking at the table, and a source table over a file
// of the folder.

#include "db/db_connection.h"
#include "table/csv_dataset.h"
#include "tests/db/db_test_support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

class TEngineServerTest : public ::testing::Test {
public: // parameterised cases reach the fixture
    explicit TEngineServerTest(std::string prefix)
        : FPrefix(std::move(prefix))
    {
    }
    void SetUp() override
    {
        if (Env("PGHOST").empty())
            GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
        ConfigureFromEnvironment(Engine);
        ConfigureFromEnvironment(Admin);
        Table = FPrefix + std::to_string(::getpid()) + "_" + std::to_string(++Count);
        Folder = std::filesystem::temp_directory_path() / Table;
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override
    {
        if (Table.empty() || Env("PGHOST").empty())
            return;
        Source.Close();
        Admin.Disconnect();
        Exec("drop table if exists " + Table);
        std::filesystem::remove_all(Folder);
    }
    // The first value the statement answers, run on `on` (the looking connection by default).
    std::optional<std::string> Exec(const std::string& sql, TDbConnection* on = nullptr)
    {
        TDbQuery query(on ? *on : Admin);
        query.SQL() = { sql };
        return query.ExecScalar();
    }
    // The source table over clienti.csv of the folder holding `text`: ';', a line of names.
    void OpenSource(const std::string& text, TTextEncoding encoding = TTextEncoding::Utf8)
    {
        SourcePath = (Folder / "clienti.csv").string();
        std::ofstream(SourcePath, std::ios::binary) << text;
        Source.Close();
        Source.SetDelimiter(';');
        Source.SetFirstLineAsSchema(true);
        Source.SetEncoding(encoding);
        Source.SetFileName(SourcePath);
        Source.Open();
    }

    TDbConnection Engine;
    TDbConnection Admin;
    TCsvDataSet Source;
    std::string Table;
    std::filesystem::path Folder;
    std::string SourcePath;
    static inline int Count = 0; // the tests of this process so far

private:
    std::string FPrefix;
};
