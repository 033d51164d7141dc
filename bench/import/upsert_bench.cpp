// Import by a key ("Aggiorna o aggiungi") against psql, on the PostgreSQL server of the
// environment (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE), in one run: a file of 1,000,000
// records into a table of 1,000,000 rows keyed on codice, half of whose keys the file has.
//   1. in bulk, beside psql doing \copy into a temporary table then INSERT ... ON CONFLICT in
//      one transaction (the same table state before each, the tables compared after);
//   2. per record through a loopback proxy that delays each direction by 2.5 ms (a server
//      across a network).
//
// Usage: upsert_bench [records] [records per record through the proxy]

#include "bench/bench_environment.h"
#include "bench/import/reference_runs.h"
#include "bench/proxy/delay_proxy.h"
#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "table/csv_dataset.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Serves statements and queries alike: callers that run a statement ignore the result, and Digest
// uses the first value.
std::optional<std::string> Run(TDbConnection& connection, const std::string& sql)
{
    TDbQuery query(connection);
    query.SQL() = { sql };
    return query.ExecScalar();
}

// `table` as the seed rows: keys from records / 2 + 1 to records / 2 + rows, old values.
void ResetTable(TDbConnection& connection, const std::string& table, const std::string& seed)
{
    // CREATE TABLE AS copies rows but no constraints, so the primary key is added afterwards; ON
    // CONFLICT (codice) needs that unique index. ANALYZE then gives the planner statistics for the
    // new table, and each contender starts from the same state.
    Run(connection, "drop table if exists " + table);
    Run(connection, "create table " + table + " as select * from " + seed);
    Run(connection, "alter table " + table + " add primary key (codice)");
    Run(connection, "analyze " + table);
}

// Boils a table down to its row count and one hash, so two tables can be compared without fetching
// them. The ORDER BY makes the hash independent of the order in which rows are stored. A row with
// a null value drops out of the hashed text but still counts in the total.
std::string Digest(TDbConnection& connection, const std::string& table)
{
    return Run(connection,
        "select count(*) || ' ' || md5(string_agg(codice || ';' || nome || ';' || citta || ';' "
        "|| importo, ',' order by codice)) from "
            + table)
        .value_or("");
}

struct TRun {
    double Seconds = 0;
    porting::ImportProgress Counts;
};

// Times the engine's run alone, as the engine is built before the clock starts. A run that does
// not complete throws, so its time never enters the figures.
TRun Upsert(TCsvDataSet& source, TDbConnection& connection, const std::string& table,
    porting::ImportMode mode)
{
    porting::ImportOptions options;
    options.Mode = mode;
    options.Table = table;
    options.Into = porting::TableMode::Upsert;
    // The same column as the primary key set by ResetTable and the conflict target of the psql
    // script, so both sides match rows alike.
    options.Key = { "codice" };
    porting::ImportEngine engine(connection, source, options);
    const Clock::time_point start = Clock::now();
    const porting::ImportResult result = engine.Run();
    if (result.Outcome != porting::ImportOutcome::Completed)
        throw std::runtime_error(result.Message);
    return { Seconds(start), result.Counts };
}

} // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
    // Without a second argument the run through the proxy takes as many records as the bulk one.
    const int proxied = argc > 2 ? std::atoi(argv[2]) : records;
    const std::string host = Env("PGHOST");
    const int port = EnvPort();
    const TBenchFolder folder("rf_upsert_bench_");
    const std::string file = (folder / "vendite.csv").string();
    const std::string small = (folder / "vendite_rete.csv").string();
    WriteBenchFile(file, records);
    WriteBenchFile(small, proxied);
    try {
        TDbConnection connection;
        ConfigureFromEnvironment(connection, host, port);
        const std::string seed = "rf_upsert_seed";
        const std::string ours = "rf_upsert_engine";
        const std::string theirs = "rf_upsert_psql";
        // Shifts the keys by half the row count against the file's, which run from 1. For
        // 1,000,000 rows the seed holds 500001 to 1500000, so records 500001 to 1000000 update a
        // row and the first 500,000 are added. The old values differ from the file's, so a missed
        // update shows in the digest.
        const auto makeSeed = [&](int rows) {
            Run(connection, "drop table if exists " + seed);
            Run(connection,
                "create table " + seed + " as select cast(g as varchar(40)) as codice, "
                    + "cast('Vecchio ' || g as varchar(40)) as nome, cast('Altrove' as "
                      "varchar(40)) as citta, cast('0.00' as varchar(40)) as importo from "
                      "generate_series("
                    + std::to_string(rows / 2 + 1) + ", " + std::to_string(rows / 2 + rows)
                    + ") g");
        };
        makeSeed(records);

        // psql: \copy into a temporary table, then one INSERT ... ON CONFLICT.
        const std::string script = (folder / "upsert.sql").string();
        // The temporary stream closes at the end of this statement, so the script is whole before
        // psql reads it. The script names its target table, which therefore has to be reset before
        // each run. SELECT * relies on the temporary table having its columns in the seed's order.
        std::ofstream(script, std::ios::binary | std::ios::trunc)
            << "begin;\n"
            << "create temporary table s (codice varchar(40), nome varchar(40), citta "
               "varchar(40), importo varchar(40)) on commit drop;\n"
            << "\\copy s from '" << file << "' with (format csv, delimiter ';', header true)\n"
            << "insert into " << theirs
            << " select * from s on conflict (codice) do update set nome = excluded.nome, citta "
               "= excluded.citta, importo = excluded.importo;\n"
            << "commit;\n";

        auto source = std::make_unique<TCsvDataSet>();
        source->SetDelimiter(';');
        source->SetFirstLineAsSchema(true);
        source->SetReadOnly(true);
        source->SetFileName(file);
        source->Open();

        constexpr int kRounds = 3;
        double bulkBest = 0, psqlBest = 0;
        bool same = true;
        porting::ImportProgress counts;
        // Each round resets a table just before its contender runs, and neither the resets nor the
        // digests fall inside a timed part. The best rate of each side is kept, so a round slowed
        // by other load does not decide the ratio.
        for (int round = 0; round < kRounds; ++round) {
            ResetTable(connection, ours, seed);
            const TRun bulk = Upsert(*source, connection, ours, porting::ImportMode::Bulk);
            counts = bulk.Counts;
            bulkBest = std::max(bulkBest, records / bulk.Seconds);
            ResetTable(connection, theirs, seed);
            psqlBest = std::max(psqlBest, records / PsqlSeconds({ "-f", script }, host, port));
            // One difference in a round keeps the flag false to the end, and later rounds then
            // skip the digests.
            same = same && Digest(connection, ours) == Digest(connection, theirs);
        }
        std::printf("upsert of %d records into %d rows, half of the keys in the table (best of "
                    "%d):\n",
            records, records, kRounds);
        std::printf("  bulk (engine)              %.0f records/s (added %lld, updated %lld)\n",
            bulkBest, counts.Inserted, counts.Updated);
        std::printf("  psql \\copy + ON CONFLICT   %.0f records/s\n", psqlBest);
        std::printf("  ratio bulk/psql            %.2f (goal >= 0.90)%s\n", bulkBest / psqlBest,
            same ? "" : "  TABLES DIFFER");

        // Per record through the proxy.
        makeSeed(proxied);
        source = std::make_unique<TCsvDataSet>();
        source->SetDelimiter(';');
        source->SetFirstLineAsSchema(true);
        source->SetReadOnly(true);
        source->SetFileName(small);
        source->Open();
        // A round trip costs at least 5 ms here, so one record per trip could not pass 200
        // records/s; reaching 20,000 with trips one after another takes about 100 records in each.
        TDelayProxy proxy(host, port, std::chrono::microseconds(2500));
        TDbConnection far;
        ConfigureFromEnvironment(far, "127.0.0.1", proxy.Port());
        // Resets use the direct connection; only the measured import crosses the proxy.
        ResetTable(connection, ours, seed);
        const TRun single = Upsert(*source, far, ours, porting::ImportMode::PerRecord);
        ResetTable(connection, theirs, seed);
        const std::string smallScript = (folder / "upsert_rete.sql").string();
        {
            std::ifstream in(script);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // The script holds the file's path once, in its \copy line, so replacing the first
            // match is enough to point it at the smaller file.
            text.replace(text.find(file), file.size(), small);
            std::ofstream(smallScript, std::ios::binary | std::ios::trunc) << text;
        }
        // psql goes through the same proxy as the engine, so both rates carry the same delay.
        const double farPsql = PsqlSeconds({ "-f", smallScript }, "127.0.0.1", proxy.Port());
        std::printf("through a proxy of 2.5 ms each way, %d records:\n", proxied);
        std::printf("  per record                 %.0f records/s (goal >= 20000; added %lld, "
                    "updated %lld)%s\n",
            proxied / single.Seconds, single.Counts.Inserted, single.Counts.Updated,
            Digest(connection, ours) == Digest(connection, theirs) ? "" : "  TABLES DIFFER");
        std::printf("  psql \\copy + ON CONFLICT   %.0f records/s\n", proxied / farPsql);
        // An exception skips this clean-up, but the table names are fixed and the next run drops
        // them before creating its own.
        for (const std::string& table : { seed, ours, theirs })
            Run(connection, "drop table if exists " + table);
    } catch (const std::exception& error) {
        // Errors thrown by the engine or a query end here with status 1; a failed psql has already
        // ended the process inside PsqlSeconds.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
