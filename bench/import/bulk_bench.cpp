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
//      network), 10,000 records by the engine per record and in bulk, and by psql.
//
// Usage: bulk_bench [records] [records through the proxy]

#include "bench/bench_environment.h"
#include "bench/import/delay_proxy.h"
#include "bench/peak_memory.h"
#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/porting.h"
#include "table/csv_dataset.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kColumns = { "codice", "nome", "citta", "importo" };
constexpr int kRounds = 3;

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void Generate(const std::string& path, int records)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string text = "codice;nome;citta;importo\n";
    for (int i = 1; i <= records; ++i) {
        text += std::to_string(i) + ";Cliente " + std::to_string(i) + ";Citt\xC3\xA0 "
            + std::to_string(i % 97) + ";" + std::to_string(i * 3) + ".50\n";
        if (text.size() > (1u << 20)) {
            out << text;
            text.clear();
        }
    }
    out << text;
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

std::unique_ptr<TCsvDataSet> OpenTable(const std::string& file)
{
    auto table = std::make_unique<TCsvDataSet>();
    table->SetDelimiter(';');
    table->SetFirstLineAsSchema(true);
    table->SetReadOnly(true);
    table->SetFileName(file);
    table->Open();
    return table;
}

// `psql \copy` of the file into `table`, with PGHOST and PGPORT as given; returns its time.
double PsqlCopy(const std::string& file, const std::string& table, const std::string& host,
    int port, std::string columns = {})
{
    std::vector<std::string> environment;
    for (char** at = environ; *at; ++at) {
        if (std::strncmp(*at, "PGHOST=", 7) != 0 && std::strncmp(*at, "PGPORT=", 7) != 0)
            environment.emplace_back(*at);
    }
    environment.push_back("PGHOST=" + host);
    environment.push_back("PGPORT=" + std::to_string(port));
    if (columns.empty())
        for (const std::string& name : kColumns)
            columns += (columns.empty() ? "" : ", ") + name;
    const std::vector<std::string> arguments = { "psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-c",
        "\\copy " + table + " (" + columns + ") from '" + file
            + "' with (format csv, delimiter ';', header true)" };
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    int status = 0;
    if (::posix_spawnp(&child, "psql", nullptr, nullptr, argv.data(), envp.data()) != 0
        || ::waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "psql \\copy failed\n");
        std::exit(1);
    }
    return Seconds(start);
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
    std::unique_ptr<TCsvDataSet> source = OpenTable(italian);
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
        psqlRates.push_back(records / PsqlCopy(iso, psql, host, port, "codice, importo, data"));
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
    const int proxied = argc > 2 ? std::max(10, std::atoi(argv[2])) : 10000;
    if (Env("PGHOST").empty()) {
        std::puts("PGHOST is not set: scripts/bench runs this with a PostgreSQL server");
        return 0;
    }
    const std::string host = Env("PGHOST");
    const int port = EnvPort();
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("bulk_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "records.csv").string();
    const std::string small = (folder / "records_small.csv").string();
    Generate(file, records);
    Generate(small, proxied);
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
        std::unique_ptr<TCsvDataSet> source = OpenTable(file);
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
            psqlRates.push_back(records / PsqlCopy(file, psqlTable, host, port));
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

        TypedBulk(connection, folder, records, host, port);

        // Through the proxy: a server 5 ms of round trip away.
        TDelayProxy proxy(host, port, std::chrono::microseconds(2500));
        TDbConnection far;
        Connect(far, "127.0.0.1", proxy.Port());
        Run(connection, { "truncate " + bulkTable });
        Run(connection, { "truncate " + psqlTable });
        source = OpenTable(small);
        Clock::time_point start = Clock::now();
        const long long single = Import(*source, far, singleTable, porting::ImportMode::PerRecord);
        const double singleSeconds = Seconds(start);
        start = Clock::now();
        const long long bulk = Import(*source, far, bulkTable, porting::ImportMode::Bulk);
        const double farBulkSeconds = Seconds(start);
        const double farPsqlSeconds = PsqlCopy(small, psqlTable, "127.0.0.1", proxy.Port());
        std::printf("through a proxy of 2.5 ms each way, %d records:\n", proxied);
        std::printf("  per record                 %.0f records/s (%.2f s)\n",
            single / singleSeconds, singleSeconds);
        std::printf("  bulk import                %.0f records/s (%.2f s)\n", bulk / farBulkSeconds,
            farBulkSeconds);
        std::printf("  psql \\copy                 %.0f records/s (%.2f s)\n",
            proxied / farPsqlSeconds, farPsqlSeconds);

        for (const std::string& table : { bulkTable, psqlTable, singleTable })
            Run(connection, { "drop table " + table });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::filesystem::remove_all(folder);
    return 0;
}
