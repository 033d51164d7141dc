// The import into SQL Server, against the project's TDS test server (it speaks the real
// protocol to the real FreeTDS), on loopback and through a proxy that delays each direction by
// 2.5 ms (a server across a network):
//   - per record by the engine (its batches), beside a loop of the same statements sent one at
//     a time with TDbQuery (a round trip a record);
//   - in bulk by the engine (DB-Library's bulk copy);
//   - and, when PGHOST is set, the same file per record into PostgreSQL, on loopback and
//     through the same kind of proxy, so that both servers' figures come from one run.
//
// Usage: sqlserver_bench [records] [records of the one-at-a-time loop]

#include "bench/bench_environment.h"
#include "bench/import/reference_runs.h"
#include "bench/proxy/delay_proxy.h"
#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/porting.h"
#include "table/csv_dataset.h"
#include "tests/db/tds_test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;
constexpr auto kDelay = std::chrono::microseconds(2500);

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The records stored per second by the engine into `table`.
double ImportRate(TCsvDataSet& source, TDbConnection& connection, const std::string& table,
    porting::ImportMode mode)
{
    porting::ImportOptions options;
    options.Mode = mode;
    options.Table = table;
    porting::ImportEngine engine(connection, source, options);
    const Clock::time_point start = Clock::now();
    const porting::ImportResult result = engine.Run();
    const double seconds = Seconds(start);
    if (result.Outcome != porting::ImportOutcome::Completed)
        throw std::runtime_error(result.Message);
    return double(result.Counts.Stored) / seconds;
}

// The import's statements sent one at a time, each waiting for its answer: the records per
// second of `records` of them.
double OneAtATimeRate(TDbConnection& connection, const std::string& table, int records)
{
    const std::vector<std::string> columns = { "codice", "nome", "citta", "importo" };
    std::vector<std::string> statement;
    const Clock::time_point start = Clock::now();
    for (int i = 1; i <= records; ++i) {
        const std::vector<std::string> values = BenchRecord(i);
        const std::vector<std::string_view> views(values.begin(), values.end());
        porting::InsertStatementInto(statement, table, columns, views, true, nullptr);
        TDbQuery query(connection);
        query.SQL() = statement;
        query.ExecSQL();
    }
    return records / Seconds(start);
}

void SqlServerAt(TDbConnection& connection, int port)
{
    connection.SetProtocol("mssql");
    connection.SetHostName("127.0.0.1:" + std::to_string(port));
    connection.SetUser("sa");
    connection.SetPassword("bench");
}

// The best of kRounds of `run` on each connection, the rounds taken in turn so that both
// meet the same moments of a shared machine.
std::pair<double, double> BestOfEach(TDbConnection& far, TDbConnection& near,
    const std::function<double(TDbConnection&)>& run, const std::function<void()>& between)
{
    double farBest = 0, nearBest = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (TDbConnection* on : { &far, &near }) {
            between();
            const double rate = run(*on);
            double& best = on == &far ? farBest : nearBest;
            best = std::max(best, rate);
        }
    }
    return { farBest, nearBest };
}

} // namespace

int main(int argc, char* argv[])
{
    const int records = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200000;
    const int alone = argc > 2 ? std::max(10, std::atoi(argv[2])) : 500;
    const TBenchFolder folder("sqlserver_bench_");
    const std::string file = (folder / "records.csv").string();
    WriteBenchFile(file, records);
    const std::string table = "bench_tds";

    try {
        TdsTestServer server;
        server.start();
        server.define_table(table,
            { { "idkey", true, 0 }, { "codice", false, 40 }, { "nome", false, 40 },
                { "citta", false, 40 }, { "importo", false, 40 } });
        TDelayProxy proxy("127.0.0.1", server.port(), kDelay);
        TDbConnection far;
        TDbConnection near;
        SqlServerAt(far, proxy.Port());
        SqlServerAt(near, server.port());
        std::unique_ptr<TCsvDataSet> source = OpenBenchTable(file);
        const auto forget = [&] { server.clear_records(); };

        const auto [farBatched, nearBatched] = BestOfEach(
            far, near,
            [&](TDbConnection& on) {
                return ImportRate(*source, on, table, porting::ImportMode::PerRecord);
            },
            forget);
        const bool complete = std::ssize(server.committed()) == records;
        const auto [farBulk, nearBulk] = BestOfEach(
            far, near,
            [&](TDbConnection& on) {
                return ImportRate(*source, on, table, porting::ImportMode::Bulk);
            },
            forget);
        const auto [farAlone, nearAlone] = BestOfEach(
            far, near, [&](TDbConnection& on) { return OneAtATimeRate(on, table, alone); }, forget);

        std::printf("SQL Server (TDS test server), %d records, best of %d:\n", records, kRounds);
        std::printf("  per record through the proxy     %.0f records/s (goal >= 20000)%s\n",
            farBatched, complete ? "" : "  RECORDS MISSING");
        std::printf("  per record on loopback           %.0f records/s\n", nearBatched);
        std::printf(
            "  ratio proxy/loopback             %.2f (goal >= 0.50)\n", farBatched / nearBatched);
        std::printf("  one at a time through the proxy  %.0f records/s (%d records; per record "
                    "is %.0f times faster)\n",
            farAlone, alone, farBatched / farAlone);
        std::printf("  one at a time on loopback        %.0f records/s\n", nearAlone);
        std::printf("  bulk through the proxy           %.0f records/s\n", farBulk);
        std::printf("  bulk on loopback                 %.0f records/s (ratio %.2f)\n", nearBulk,
            farBulk / nearBulk);

        if (Env("PGHOST").empty()) {
            std::puts("PostgreSQL: PGHOST is not set (scripts/bench runs this with a server)");
        } else {
            TDelayProxy pgProxy(Env("PGHOST"), EnvPort(), kDelay);
            TDbConnection pgFar;
            TDbConnection pgNear;
            ConfigureFromEnvironment(pgFar, "127.0.0.1", pgProxy.Port());
            ConfigureFromEnvironment(pgNear);
            const std::string pgTable = "bench_tds_pg_" + std::to_string(::getpid());
            const auto exec = [&](const std::string& sql) {
                TDbQuery query(pgNear);
                query.SQL() = { sql };
                query.ExecSQL();
            };
            std::vector<porting::Column> columns;
            for (const char* name : { "codice", "nome", "citta", "importo" })
                columns.push_back({ name, 40 });
            {
                TDbQuery create(pgNear);
                create.SQL()
                    = porting::TableDefinition(porting::Dialect::PostgreSQL, pgTable, columns);
                create.ExecSQL();
            }
            const auto [pgFarRate, pgNearRate] = BestOfEach(
                pgFar, pgNear,
                [&](TDbConnection& on) {
                    return ImportRate(*source, on, pgTable, porting::ImportMode::PerRecord);
                },
                [&] { exec("truncate " + pgTable); });
            exec("drop table " + pgTable);
            std::printf("PostgreSQL, the same file per record, best of %d:\n", kRounds);
            std::printf("  per record through the proxy     %.0f records/s (SQL Server/PostgreSQL "
                        "%.2f)\n",
                pgFarRate, farBatched / pgFarRate);
            std::printf("  per record on loopback           %.0f records/s (SQL Server/PostgreSQL "
                        "%.2f)\n",
                pgNearRate, nearBatched / pgNearRate);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
