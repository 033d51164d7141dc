// The bulk import against `psql \copy`, on the PostgreSQL server of the environment (PGHOST,
// PGPORT, PGUSER, PGPASSWORD, PGDATABASE), in one run:
//   1. a file of 1,000,000 records of four columns, opened as a table and imported by the
//      import engine in bulk (the records stream from the open table, read with
//      AsStringView), against `psql \copy` of the same file into a table of the same
//      definition: both rates, their ratio, and the peak memory over what the open table takes;
//   2. a file of integers, Italian amounts and day-first dates imported in bulk into typed
//      columns (every value converted) against the same file into varchar columns and against
//      `psql \copy` of the same data already in ISO form;
//   3. through a loopback proxy that delays each direction by 2.5 ms (a server across a
//      network), 50,000 records by the engine per record (beside the same on loopback) and in
//      bulk, by psql's \copy, and a few by a plain libpq loop of the same statements.
//
// Usage: bulk_bench [records] [records through the proxy]

#include "bench/bench_environment.h"
#include "bench/import/reference_runs.h"
#include "bench/peak_memory.h"
#include "bench/proxy/delay_proxy.h"
#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/porting.h"
#include "table/csv_dataset.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kColumns = { "codice", "nome", "citta", "importo" };
constexpr int kRounds = 3;

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void Connect(TDbConnection& connection, const std::string& host, int port)
{
    ConfigureFromEnvironment(connection, host, port);
    connection.Connect();
}

std::optional<std::string> Run(TDbConnection& connection, std::vector<std::string> lines)
{
    TDbQuery query(connection);
    query.SQL() = std::move(lines);
    return query.ExecScalar();
}

void CreateTable(TDbConnection& connection, const std::string& table)
{
    Run(connection, { "drop table if exists " + table });
    std::vector<porting::Column> columns;
    for (const std::string& name : kColumns)
        columns.push_back({ name, 40 });
    Run(connection, porting::TableDefinition(porting::Dialect::PostgreSQL, table, columns));
}

// Imports every record of the open table into `table` with the engine; returns the number
// stored.
long long Import(TCsvDataSet& source, TDbConnection& connection, const std::string& table,
    porting::ImportMode mode)
{
    porting::ImportOptions options;
    options.Mode = mode;
    options.Table = table;
    porting::ImportEngine engine(connection, source, options);
    const porting::ImportResult result = engine.Run();
    if (result.Outcome != porting::ImportOutcome::Completed)
        throw std::runtime_error(result.Message);
    return result.Counts.Stored;
}

// Records of an integer, an amount and a date: in the Italian way ("1.234,56", "05/12/2026")
// or already in the server's ("1234.56", "2026-12-05").
void GenerateTyped(const std::string& path, int records, bool italian)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = "codice;importo;data\n";
    char line[96];
    for (int i = 1; i <= records; ++i) {
        const long long cents = (static_cast<long long>(i) * 7919) % 1000000000;
        const long long units = cents / 100;
        const int day = 1 + i % 28, month = 1 + i % 12, year = 2000 + i % 30;
        if (italian) {
            std::string amount = std::to_string(units);
            for (int at = static_cast<int>(amount.size()) - 3; at > 0; at -= 3)
                amount.insert(static_cast<std::size_t>(at), ".");
            std::snprintf(line, sizeof line, "%d;%s,%02lld;%02d/%02d/%d\n", i, amount.c_str(),
                cents % 100, day, month, year);
        } else {
            std::snprintf(line, sizeof line, "%d;%lld.%02lld;%d-%02d-%02d\n", i, units, cents % 100,
                year, month, day);
        }
        text += line;
        if (text.size() > (1u << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
}

// The bulk import of numbers and dates: into typed columns, converting every value, against
// the same file into varchar columns and against `psql \copy` of the same data in ISO form.
void TypedBulk(TDbConnection& connection, const std::filesystem::path& folder, int records,
    const std::string& host, int port)
{
    const std::string italian = (folder / "typed_it.csv").string();
    const std::string iso = (folder / "typed_iso.csv").string();
    GenerateTyped(italian, records, true);
    GenerateTyped(iso, records, false);
    const std::string stem = "bench_typed_" + std::to_string(::getpid());
    const std::string typed = stem, text = stem + "_text", psql = stem + "_psql";
    for (const std::string& table : { typed, psql })
        Run(connection,
            { "create table " + table
                + " (idkey serial primary key, codice integer, importo numeric(14,2), data "
                  "date)" });
    Run(connection,
        { "create table " + text
            + " (idkey serial primary key, codice varchar(40), importo varchar(40), data "
              "varchar(40))" });
    std::unique_ptr<TCsvDataSet> source = OpenBenchTable(italian);
    std::vector<double> typedRates, textRates, psqlRates;
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& table : { typed, text, psql })
            Run(connection, { "truncate " + table });
        Clock::time_point start = Clock::now();
        typedRates.push_back(
            Import(*source, connection, typed, porting::ImportMode::Bulk) / Seconds(start));
        start = Clock::now();
        textRates.push_back(
            Import(*source, connection, text, porting::ImportMode::Bulk) / Seconds(start));
        psqlRates.push_back(
            records / PsqlCopySeconds(iso, psql, host, port, "codice, importo, data"));
    }
    const auto digest = [&](const std::string& table) {
        return Run(connection,
            { "select md5(string_agg(CAST(codice AS text) || ';' || CAST(importo AS text) || ';' "
              "|| CAST(data AS text), ',' order by idkey)) from "
                + table })
            .value_or("");
    };
    const bool same = digest(typed) == digest(psql);
    for (std::vector<double>* rates : { &typedRates, &textRates, &psqlRates })
        std::sort(rates->begin(), rates->end());
    const auto best = [](const std::vector<double>& rates) { return rates.back(); };
    const auto median = [](const std::vector<double>& rates) { return rates[rates.size() / 2]; };
    std::printf("numbers and dates, %d records (integer, 1.234,56, dd/mm/yyyy):\n", records);
    std::printf("  bulk into typed columns    best %.0f, median %.0f records/s\n", best(typedRates),
        median(typedRates));
    std::printf("  bulk into varchar columns  best %.0f, median %.0f records/s\n", best(textRates),
        median(textRates));
    std::printf("  psql \\copy, ISO values     best %.0f, median %.0f records/s\n", best(psqlRates),
        median(psqlRates));
    std::printf("  typed/varchar              best %.2f, median %.2f (goal >= 0.90)\n",
        best(typedRates) / best(textRates), median(typedRates) / median(textRates));
    std::printf("  typed/psql \\copy           best %.2f, median %.2f (goal >= 0.80)%s\n",
        best(typedRates) / best(psqlRates), median(typedRates) / median(psqlRates),
        same ? "" : "  TABLES DIFFER");
    for (const std::string& table : { typed, text, psql })
        Run(connection, { "drop table " + table });
}

// The table's contents in one short text, to tell that two tables hold the same.
std::string Digest(TDbConnection& connection, const std::string& table)
{
    return Run(connection,
        { "select count(*) || ' ' || md5(string_agg(codice || ';' || nome || ';' || citta || "
          "';' || importo, E'\\n' order by idkey)) from "
            + table })
        .value_or("");
}

} // namespace

int main(int argc, char* argv[])
{
    const int records = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000000;
    const int proxied = argc > 2 ? std::max(10, std::atoi(argv[2])) : 50000;
    if (Env("PGHOST").empty()) {
        std::puts("PGHOST is not set: scripts/bench runs this with a PostgreSQL server");
        return 0;
    }
    const std::string host = Env("PGHOST");
    const int port = EnvPort();
    const TBenchFolder folder("bulk_bench_");
    const std::string file = (folder / "records.csv").string();
    const std::string small = (folder / "records_small.csv").string();
    WriteBenchFile(file, records);
    WriteBenchFile(small, proxied);
    const std::string bulkTable = "bench_bulk_" + std::to_string(::getpid());
    const std::string psqlTable = bulkTable + "_psql";
    const std::string singleTable = bulkTable + "_single";

    try {
        TDbConnection connection;
        Connect(connection, host, port);
        CreateTable(connection, bulkTable);
        CreateTable(connection, psqlTable);
        CreateTable(connection, singleTable);

        const long peakBeforeOpen = PeakKilobytes();
        std::unique_ptr<TCsvDataSet> source = OpenBenchTable(file);
        const long peakOpen = PeakKilobytes();

        // Rounds taken in turn, each into an emptied table, so that both meet the same
        // moments of a shared machine; the best and the median of each are compared.
        std::vector<double> bulkRates;
        std::vector<double> psqlRates;
        long peakBulk = 0;
        bool same = true;
        for (int round = 0; round < kRounds; ++round) {
            Run(connection, { "truncate " + bulkTable });
            Run(connection, { "truncate " + psqlTable });
            const Clock::time_point start = Clock::now();
            const long long loaded
                = Import(*source, connection, bulkTable, porting::ImportMode::Bulk);
            bulkRates.push_back(loaded / Seconds(start));
            peakBulk = PeakKilobytes();
            psqlRates.push_back(records / PsqlCopySeconds(file, psqlTable, host, port));
            same = same && Digest(connection, bulkTable) == Digest(connection, psqlTable);
        }
        std::sort(bulkRates.begin(), bulkRates.end());
        std::sort(psqlRates.begin(), psqlRates.end());
        const double bulkBest = bulkRates.back();
        const double psqlBest = psqlRates.back();
        const double bulkMedian = bulkRates[bulkRates.size() / 2];
        const double psqlMedian = psqlRates[psqlRates.size() / 2];
        std::printf("records                      %d, %d rounds\n", records, kRounds);
        std::printf("bulk import (engine)         best %.0f, median %.0f records/s\n", bulkBest,
            bulkMedian);
        std::printf("psql \\copy                   best %.0f, median %.0f records/s\n", psqlBest,
            psqlMedian);
        std::printf("ratio bulk/psql              best %.2f, median %.2f (goal >= 0.80)%s\n",
            bulkBest / psqlBest, bulkMedian / psqlMedian, same ? "" : "  TABLES DIFFER");
        std::printf("peak RSS before open         %ld kB\n", peakBeforeOpen);
        std::printf("peak RSS after open          %ld kB (the open table's own: %ld kB)\n",
            peakOpen, peakOpen - peakBeforeOpen);
        std::printf("peak RSS after bulk import   %ld kB (%ld kB over the open table, goal <= "
                    "32768)\n",
            peakBulk, peakBulk - peakOpen);

        TypedBulk(connection, folder.Path(), records, host, port);

        // Through the proxy: a server 5 ms of round trip away. Per record, rounds through the
        // proxy and on loopback taken in turn; the best of each.
        TDelayProxy proxy(host, port, std::chrono::microseconds(2500));
        TDbConnection far;
        Connect(far, "127.0.0.1", proxy.Port());
        source = OpenBenchTable(small);
        double farSingle = 0;
        double nearSingle = 0;
        double nearCpu = 0; // the share of a core the process took, on loopback
        for (int round = 0; round < kRounds; ++round) {
            for (TDbConnection* on : { &far, &connection }) {
                Run(connection, { "truncate " + singleTable });
                const Clock::time_point start = Clock::now();
                const std::clock_t cpu = std::clock();
                const long long stored
                    = Import(*source, *on, singleTable, porting::ImportMode::PerRecord);
                double& best = on == &far ? farSingle : nearSingle;
                best = std::max(best, stored / Seconds(start));
                if (on == &connection)
                    nearCpu = double(std::clock() - cpu) / CLOCKS_PER_SEC / Seconds(start);
            }
        }
        Run(connection, { "truncate " + bulkTable });
        Run(connection, { "truncate " + psqlTable });
        Clock::time_point start = Clock::now();
        const long long bulk = Import(*source, far, bulkTable, porting::ImportMode::Bulk);
        const double farBulkSeconds = Seconds(start);
        const double farPsqlSeconds = PsqlCopySeconds(small, psqlTable, "127.0.0.1", proxy.Port());
        // One round trip a record: a few of them tell the rate.
        const int plainRecords = std::min(proxied, 1000);
        Run(connection, { "truncate " + psqlTable });
        const double farPlainSeconds
            = PlainLoopSeconds(psqlTable, plainRecords, "127.0.0.1", proxy.Port());
        std::printf("through a proxy of 2.5 ms each way, %d records (per record: best of %d):\n",
            proxied, kRounds);
        std::printf("  per record                 %.0f records/s (goal >= 20000)\n", farSingle);
        std::printf(
            "  per record on loopback     %.0f records/s (this process: %.0f%% of a core)\n",
            nearSingle, nearCpu * 100);
        std::printf("  ratio proxy/loopback       %.2f (goal >= 0.50)\n", farSingle / nearSingle);
        std::printf("  bulk import                %.0f records/s (%.2f s)\n", bulk / farBulkSeconds,
            farBulkSeconds);
        std::printf("  psql \\copy                 %.0f records/s (%.2f s)\n",
            proxied / farPsqlSeconds, farPsqlSeconds);
        std::printf("  plain libpq loop           %.0f records/s (%d records)\n",
            plainRecords / farPlainSeconds, plainRecords);

        for (const std::string& table : { bulkTable, psqlTable, singleTable })
            Run(connection, { "drop table " + table });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
