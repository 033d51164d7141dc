// Bulk copy over the real FreeTDS DB-Library into the TDS test server.

#include "db/db_bulk_load.h"
#include "tests/db/db_test_support.h"
#include "tests/db/tds_test_server.h"

#include <gtest/gtest.h>

namespace {

class BulkLoadSqlServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FServer.start();
        FServer.define_table("clienti",
            { { "idkey", true, 0 }, { "codice", false, 50 }, { "nome", false, 50 } });
        FConnection.SetProtocol("mssql");
        FConnection.SetHostName(FServer.host_name());
        FConnection.SetUser("sa");
        FConnection.SetPassword("pw");
    }

    TdsTestServer FServer;
    TDbConnection FConnection;
};

TEST_F(BulkLoadSqlServerTest, Experiment)
{
    TDbBulkLoad load(FConnection);
    load.Start("clienti", { "codice", "nome" }, { { "delete from clienti" } });
    const std::vector<std::string_view> a { "1", "Rossi" };
    const std::vector<std::string_view> b { "2", "" };
    load.Add(a);
    load.Add(b);
    load.Commit();
    for (const auto& batch : FServer.batches())
        std::printf("batch: %s\n", batch.c_str());
    for (const auto& name : FServer.bulk_columns())
        std::printf("column: %s\n", name.c_str());
    for (const auto& error : FServer.bulk_errors())
        std::printf("error: %s\n", error.c_str());
    for (const auto& row : FServer.bulk_rows()) {
        std::printf("row:");
        for (const auto& v : row)
            std::printf(" [%s]", v ? v->c_str() : "NULL");
        std::printf("\n");
    }
}

} // namespace
