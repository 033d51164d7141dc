// Bulk copy over the real FreeTDS DB-Library into the TDS test server.

#include "db/db_bulk_load.h"
#include "db/db_session.h"
#include "tests/db/bulk_cases.h"
#include "tests/db/db_test_support.h"
#include "tests/db/tds_test_server.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kColumns = { "codice", "testo" };
const std::string kServerError = "DBError : [20018] : General SQL Server error: Check messages "
                                 "from the SQL Server";

// What the load sends around its rows, in order, for the table t (clienti here).
std::vector<std::string> Statements(const std::vector<std::string>& before, const std::string& end)
{
    std::vector<std::string> batches { "BEGIN TRANSACTION" };
    batches.insert(batches.end(), before.begin(), before.end());
    const std::vector<std::string> copy {
        "SELECT TOP 0 IDENTITY(int, 1, 1) AS rowferry_order, CAST(codice AS nvarchar(max)) AS "
        "codice, CAST(testo AS nvarchar(max)) AS testo INTO #rowferry_bulk FROM clienti",
        "SET FMTONLY ON select * from #rowferry_bulk SET FMTONLY OFF",
        "insert bulk #rowferry_bulk ([codice] NVARCHAR(MAX), [testo] NVARCHAR(MAX))",
    };
    batches.insert(batches.end(), copy.begin(), copy.end());
    if (end == "commit") {
        batches.push_back("INSERT INTO clienti (codice, testo) SELECT ISNULL(codice, ''), "
                          "ISNULL(testo, '') FROM #rowferry_bulk ORDER BY rowferry_order");
        batches.push_back("DROP TABLE #rowferry_bulk");
        batches.push_back("COMMIT TRANSACTION");
    } else {
        batches.push_back("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
    }
    return batches;
}

class BulkLoadSqlServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FServer.start();
        FServer.define_table(
            "clienti", { { "idkey", true, 0 }, { "codice", false, 30 }, { "testo", false, 40 } });
        FConnection.SetProtocol("mssql");
        FConnection.SetHostName(FServer.host_name());
        FConnection.SetUser("sa");
        FConnection.SetPassword("pw");
    }

    // Starts a load into clienti that empties it first, and sends `count` records.
    void Some(TDbBulkLoad& load, int count)
    {
        load.Start("clienti", kColumns, { { "delete from clienti" } });
        for (int i = 1; i <= count; ++i) {
            const std::string code = std::to_string(i);
            load.Add(std::vector<std::string_view> { code, "valore" });
        }
    }

    TdsTestServer FServer;
    TDbConnection FConnection;
};

// Every value arrives as the same characters (UTF-16 on the wire, into NVARCHAR(MAX)), an
// empty one as the NULL that DB-Library makes of it, turned back into an empty string by the
// insert from the temporary table. The rows reach the server only with the commit.
TEST_F(BulkLoadSqlServerTest, RowsArriveByteForByte)
{
    TDbBulkLoad load(FConnection);
    load.Start("clienti", kColumns, { { "delete from clienti" } });
    std::vector<TdsTestServer::Row> expected;
    for (const TBulkRecord& record : NastyRecords()) {
        load.Add(Values(record));
        const auto wire = [](const std::string& value) {
            return value.empty() ? std::nullopt : std::optional(value);
        };
        expected.push_back({ wire(record.Code), wire(record.Text) });
    }
    EXPECT_TRUE(FServer.bulk_rows().empty());
    load.Commit();
    EXPECT_EQ(FServer.bulk_errors(), std::vector<std::string>());
    EXPECT_EQ(FServer.bulk_columns(), kColumns);
    EXPECT_EQ(FServer.bulk_rows(), expected);
    EXPECT_EQ(FServer.batches(), Statements({ "delete from clienti\r\n" }, "commit"));
}

// Many rows, over many packets, in order.
TEST_F(BulkLoadSqlServerTest, ManyRows)
{
    TDbBulkLoad load(FConnection);
    Some(load, 20000);
    load.Commit();
    const std::vector<TdsTestServer::Row> rows = FServer.bulk_rows();
    ASSERT_EQ(rows.size(), 20000u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i][0], std::to_string(i + 1));
}

// The rows go into the table by statements of a bounded number of rows each, in order, the
// last range open, all in the load's transaction.
TEST_F(BulkLoadSqlServerTest, RowsMovedInRanges)
{
    const long long moveRows = rowferry::db::SqlServerMoveRows();
    rowferry::db::SetSqlServerMoveRows(400);
    TDbBulkLoad load(FConnection);
    Some(load, 1000);
    load.Commit();
    rowferry::db::SetSqlServerMoveRows(moveRows);
    EXPECT_EQ(FServer.bulk_rows().size(), 1000u);
    std::vector<std::string> moves;
    for (const std::string& batch : FServer.batches())
        if (batch.rfind("INSERT INTO clienti", 0) == 0)
            moves.push_back(batch.substr(batch.find(" FROM ")));
    const std::string from = " FROM #rowferry_bulk WHERE rowferry_order >= ";
    EXPECT_EQ(moves,
        (std::vector<std::string> { from + "1 AND rowferry_order < 401 ORDER BY rowferry_order",
            from + "401 AND rowferry_order < 801 ORDER BY rowferry_order",
            from + "801 ORDER BY rowferry_order" }));
    EXPECT_EQ(FServer.batches().back(), "COMMIT TRANSACTION");
}

// A value longer than a packet, and than a VARCHAR may be, travels whole.
TEST_F(BulkLoadSqlServerTest, LongValue)
{
    std::string value;
    for (int i = 0; i < 6000; ++i)
        value += "\xC3\xA0"
                 "b";
    TDbBulkLoad load(FConnection);
    load.Start("clienti", kColumns);
    load.Add(std::vector<std::string_view> { value, "" });
    load.Commit();
    EXPECT_EQ(FServer.bulk_rows(), (std::vector<TdsTestServer::Row> { { value, std::nullopt } }));
}

// Text that is not UTF-8 is refused with its record, before it reaches the server.
TEST_F(BulkLoadSqlServerTest, NotUtf8)
{
    TDbBulkLoad load(FConnection);
    Some(load, 2);
    try {
        load.Add(std::vector<std::string_view> { "3", kNotUtf8 });
        ADD_FAILURE() << "no EBulkLoadError";
    } catch (const EBulkLoadError& error) {
        EXPECT_EQ(error.Record(), 3);
        EXPECT_EQ(std::string(error.what()), "The value of column 2 is not valid UTF-8 text");
    }
    EXPECT_FALSE(load.Active());
    EXPECT_TRUE(FServer.bulk_rows().empty());
    EXPECT_EQ(FServer.batches().back(), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
}

// A batch the server refuses keeps nothing, the statements before it included, and the
// connection serves the next load.
TEST_F(BulkLoadSqlServerTest, RefusedBatchKeepsNothing)
{
    FServer.refuse_bulk_value("RIFIUTA", 8152, "String or binary data would be truncated.");
    TDbBulkLoad load(FConnection);
    Some(load, 3);
    load.Add(std::vector<std::string_view> { "4", "RIFIUTA" });
    load.Add(std::vector<std::string_view> { "5", "dopo" });
    try {
        load.Commit();
        ADD_FAILURE() << "no EBulkLoadError";
    } catch (const EBulkLoadError& error) {
        EXPECT_EQ(error.Record(), 0); // the server does not say which
        EXPECT_EQ(
            std::string(error.what()).rfind("String or binary data would be truncated.", 0), 0u)
            << error.what();
    }
    EXPECT_FALSE(load.Active());
    EXPECT_TRUE(FServer.bulk_rows().empty());
    EXPECT_EQ(FServer.batches(), Statements({ "delete from clienti\r\n" }, "rollback"));

    FServer.clear_records();
    TDbBulkLoad next(FConnection);
    next.Start("clienti", kColumns);
    next.Add(std::vector<std::string_view> { "6", "ancora" });
    next.Commit();
    EXPECT_EQ(FServer.bulk_rows(), (std::vector<TdsTestServer::Row> { { "6", "ancora" } }));
}

// Rollback, and a load dropped before its commit, keep nothing.
TEST_F(BulkLoadSqlServerTest, CancelKeepsNothing)
{
    {
        TDbBulkLoad load(FConnection);
        Some(load, 50);
        load.Rollback();
        EXPECT_FALSE(load.Active());
    }
    EXPECT_EQ(FServer.batches(), Statements({ "delete from clienti\r\n" }, "rollback"));
    {
        TDbBulkLoad load(FConnection);
        Some(load, 50);
    }
    EXPECT_TRUE(FServer.bulk_rows().empty());
    EXPECT_EQ(FServer.batches().back(), "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
}

// A statement before the copy that the server refuses ends the load at Start.
TEST_F(BulkLoadSqlServerTest, StartRefused)
{
    FServer.refuse_statement("delete from clienti", 208, "Invalid object name 'clienti'.");
    TDbBulkLoad load(FConnection);
    EXPECT_EQ(DatabaseErrorOf([&] { Some(load, 1); }),
        "Invalid object name 'clienti'.\r\n" + kServerError);
    EXPECT_FALSE(load.Active());
    EXPECT_EQ(FServer.batches(),
        (std::vector<std::string> { "BEGIN TRANSACTION", "delete from clienti\r\n",
            "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION" }));
}

} // namespace
