// Files of 100 MB and 1 GB (and 4 GB with the argument "4gb"), generated here and deleted after:
// the program "rowferry import" run as a nightly job runs it, in bulk and per record, beside
// psql's \copy of the same file in the same run, each a process of its own whose wall time and
// peak memory are measured. Per record through the delay proxy too, on the first records of
// the smallest file. Prints the figures and the ratios.

#include "bench/bench_environment.h"
#include "bench/measured_run.h"
#include "bench/proxy/delay_proxy.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A source as an office export has it: four columns, a cell on two lines every 50th record.
long long WriteSource(const std::string& path, std::uint64_t size)
{
    std::ofstream file(path, std::ios::binary);
    std::string block = "codice;nome;citta;importo\r\n";
    const char* const cities[]
        = { "Roma", "Milano", "Napoli", "Torino", "Citt\xC3\xA0 di Castello" };
    std::uint64_t written = 0;
    long long n = 0;
    while (written + block.size() < size) {
        ++n;
        block += std::to_string(n);
        block += n % 50 == 0 ? ";\"riga uno\nriga due\";" : ";Cliente " + std::to_string(n) + ";";
        block += cities[n % 5];
        block += ";" + std::to_string(n % 100000) + "," + std::to_string(10 + n % 90) + "\r\n";
        if (block.size() >= (1u << 20)) {
            file << block;
            written += block.size();
            block.clear();
        }
    }
    file << block;
    return n;
}

void Psql(const std::string& sql)
{
    const TMeasuredRun run
        = MeasureProgram({ "psql", "-qX", "-v", "ON_ERROR_STOP=1", "-c", sql }, "/dev/null");
    if (run.ExitCode != 0) {
        std::fprintf(stderr, "psql failed: %s\n", sql.c_str());
        std::exit(1);
    }
}

void Print(const char* what, const TMeasuredRun& run, long long records)
{
    std::printf("  %-34s %7.2f s %9.0f records/s  peak %6ld MB%s\n", what, run.Seconds,
        double(records) / run.Seconds, run.PeakKb / 1024, run.ExitCode == 0 ? "" : "  (FAILED)");
}

} // namespace

int main(int argc, char* argv[])
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (Env("PGHOST").empty()) {
        std::puts("PGHOST is not set: scripts/bench runs this with a PostgreSQL server");
        return 0;
    }
    std::vector<std::uint64_t> sizes = { std::uint64_t { 100 } << 20, std::uint64_t { 1 } << 30 };
    if (argc > 1 && std::string(argv[1]) == "4gb")
        sizes.push_back(std::uint64_t { 4 } << 30);

    const TBenchFolder folder("rowferry_large_");
    fs::copy_file(ROWFERRY_EXECUTABLE, folder / "rowferry");
    const std::string program = (folder / "rowferry").string();
    const auto profile = [&](const std::string& host, int port) {
        std::ofstream(folder / "servers.csv", std::ios::binary)
            << "descr,host,port,user,pass,database,dbtype\r\nBench," << host << "," << port << ","
            << Env("PGUSER") << "," << Env("PGPASSWORD") << "," << Env("PGDATABASE")
            << ",postgresql\r\n";
    };
    ::setenv("PGCLIENTENCODING", "UTF8", 1);
    const std::string log = (folder / "run.log").string();
    const std::string table = "bench_large_" + std::to_string(::getpid());

    for (const std::uint64_t size : sizes) {
        const std::string source = (folder / "source.csv").string();
        const long long records = WriteSource(source, size);
        std::printf("file %llu MB, %lld records\n", (unsigned long long)(size >> 20), records);
        profile(Env("PGHOST"), EnvPort());
        for (int round = 1; round <= 2; ++round) {
            const TMeasuredRun bulk
                = MeasureProgram({ program, "import", "--profile", "Bench", "--file", source,
                                     "--table", table + "_b", "--create", "--bulk" },
                    log);
            Psql("drop table if exists " + table + "_b");
            // The same table as the import makes: its key filled by the server.
            Psql("create table " + table
                + "_c (idkey serial primary key, codice varchar(64), nome varchar(64), citta "
                  "varchar(64), importo varchar(64))");
            const TMeasuredRun copy = MeasureProgram(
                { "psql", "-qX", "-c",
                    "\\copy " + table + "_c (codice, nome, citta, importo) from '" + source
                        + "' with (format csv, delimiter ';', header true)" },
                log + ".copy");
            Psql("drop table " + table + "_c");
            std::printf(" round %d\n", round);
            Print("rowferry import --bulk --create", bulk, records);
            Print("psql \\copy", copy, records);
            std::printf("  %-34s %7.2f (goal >= 1.0)\n", "ratio bulk / \\copy",
                copy.Seconds / bulk.Seconds);
        }
        if (size == sizes.front()) {
            const TMeasuredRun perRecord
                = MeasureProgram({ program, "import", "--profile", "Bench", "--file", source,
                                     "--table", table + "_r", "--create" },
                    log);
            Psql("drop table if exists " + table + "_r");
            Print("rowferry import (per record)", perRecord, records);
            // Through a server 2.5 ms away each way: the first 200,000 records (going on from
            // the record that leaves that many), so that the run stays short.
            TDelayProxy proxy(Env("PGHOST"), EnvPort(), std::chrono::microseconds(2500));
            profile("127.0.0.1", proxy.Port());
            const long long from = records - 200000 + 1;
            Psql("create table " + table
                + "_p (idkey serial primary key, codice varchar(64), nome varchar(64), citta "
                  "varchar(64), importo varchar(64))");
            const TMeasuredRun delayed = MeasureProgram(
                { program, "import", "--profile", "Bench", "--file", source, "--table",
                    table + "_p", "--from-record", std::to_string(from) },
                log);
            Psql("drop table " + table + "_p");
            Print("per record, 2.5 ms proxy (200,000)", delayed, 200000);
        }
        fs::remove(source);
    }
    return 0;
}
