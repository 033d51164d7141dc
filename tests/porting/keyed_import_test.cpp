// Importing by a key into a table that already holds part of the file's keys: against the real
// PostgreSQL server (PG* variables, as scripts/test sets them) and the TDS test server.

#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/keyed_import.h"
#include "table/csv_dataset.h"
#include "tests/db/db_test_support.h"
#include "tests/db/tds_test_server.h"
#include "tests/porting/engine_test_support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace porting;

namespace {

// Records 1..kRecords, "nuovo k" and the year 2026; the table holds the even keys up to
// kRecords (as "vecchio k", year 2025) and two keys the file lacks. More than two groups of the
// pipeline, so that counts cross commits.
constexpr int kRecords = 2 * int(PipelineGroupRecords) + 300;

class KeyedImportTest : public TEngineServerTest {
protected:
    KeyedImportTest()
        : TEngineServerTest("rf_keyed_")
    {
    }
    // The table "codice integer, anno integer, nome varchar(20)" with `index` after it, holding
    // the even keys and 900001, 900002.
    void MakeTable(const std::string& index)
    {
        Exec("create table " + Table + " (codice integer not null, anno integer, nome varchar(20)"
            + index + ")");
        Exec("insert into " + Table + " select g, 2025, 'vecchio ' || g from generate_series(2, "
            + std::to_string(kRecords) + ", 2) g union all select g, 2025, 'altro' from "
            + "generate_series(900001, 900002) g");
    }
    void WriteSource()
    {
        std::string text = "codice;anno;nome\r\n";
        for (int i = 1; i <= kRecords; ++i)
            text += std::to_string(i) + ";2026;nuovo " + std::to_string(i) + "\r\n";
        OpenSource(text);
    }
    ImportResult Run(ImportOptions options)
    {
        options.Table = Table;
        if (options.Columns.empty())
            options.Columns = ImportColumns({ "codice", "anno", "nome" });
        ImportEngine engine(Engine, Source, options);
        return engine.Run();
    }
    // codice -> "anno nome", every row of the table.
    std::map<long long, std::string> Rows()
    {
        const std::string all = Exec("select string_agg(codice || '=' || anno || ' ' || nome, '|' "
                                     "order by codice, nome) from "
            + Table)
                                    .value_or("");
        std::map<long long, std::string> rows;
        std::istringstream in(all);
        for (std::string row; std::getline(in, row, '|');) {
            const std::size_t equals = row.find('=');
            const long long key = std::stoll(row.substr(0, equals));
            EXPECT_TRUE(rows.emplace(key, row.substr(equals + 1)).second) << "two rows of " << key;
        }
        return rows;
    }
    // What the table must hold after the mode.
    static std::map<long long, std::string> Expected(TableMode mode)
    {
        std::map<long long, std::string> rows;
        for (long long k = 1; k <= kRecords; ++k)
            rows[k] = (k % 2 == 0 && mode == TableMode::OnlyNew)
                ? "2025 vecchio " + std::to_string(k)
                : "2026 nuovo " + std::to_string(k);
        rows[900001] = rows[900002] = "2025 altro";
        return rows;
    }
};

struct TModeCase {
    const char* Name;
    TableMode Mode;
    bool Bulk;
    const char* Index; // the table's unique key; empty: none (update, then insert)
};

const TModeCase ModeCases[] = {
    { "UpsertPerRecordOnConflict", TableMode::Upsert, false, ", primary key (codice)" },
    { "UpsertBulkOnConflict", TableMode::Upsert, true, ", primary key (codice)" },
    { "NewPerRecordOnConflict", TableMode::OnlyNew, false, ", unique (codice)" },
    { "NewBulkOnConflict", TableMode::OnlyNew, true, ", unique (codice)" },
    { "UpsertPerRecordWithoutIndex", TableMode::Upsert, false, "" },
    { "UpsertBulkWithoutIndex", TableMode::Upsert, true, "" },
    { "NewPerRecordWithoutIndex", TableMode::OnlyNew, false, "" },
    { "NewBulkWithoutIndex", TableMode::OnlyNew, true, "" },
    // A unique key of more columns than the key: no ON CONFLICT target, one row a key all
    // the same.
    { "UpsertPerRecordKeyWithinIndex", TableMode::Upsert, false, ", unique (codice, anno)" },
};

class KeyedMode : public KeyedImportTest, public ::testing::WithParamInterface<TModeCase> { };

TEST_P(KeyedMode, TheTableHoldsWhatTheModeMeansAndTheCountsSayIt)
{
    const TModeCase& c = GetParam();
    MakeTable(c.Index);
    WriteSource();
    ImportOptions options;
    options.Mode = c.Bulk ? ImportMode::Bulk : ImportMode::PerRecord;
    options.Into = c.Mode;
    options.Key = { "codice" };
    const ImportResult result = Run(options);
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
    EXPECT_EQ(Rows(), Expected(c.Mode));
    const long long half = kRecords / 2;
    EXPECT_EQ(result.Counts.Inserted, half);
    EXPECT_EQ(result.Counts.Updated, c.Mode == TableMode::Upsert ? half : 0);
    EXPECT_EQ(result.Counts.Passed, c.Mode == TableMode::OnlyNew ? half : 0);
    EXPECT_EQ(result.Counts.Stored, kRecords);
}

INSTANTIATE_TEST_SUITE_P(Modes, KeyedMode, ::testing::ValuesIn(ModeCases),
    [](const auto& info) { return std::string(info.param.Name); });

// A key of two columns: a row is the same only when both agree; the other year is a new row.
TEST_F(KeyedImportTest, ACompositeKeyMatchesOnBothColumns)
{
    Exec("create table " + Table
        + " (codice integer, anno integer, nome varchar(20), primary key (codice, anno))");
    Exec("insert into " + Table + " values (1, 2025, 'vecchio'), (2, 2026, 'vecchio')");
    OpenSource("codice;anno;nome\r\n1;2026;nuovo\r\n2;2026;nuovo\r\n3;2026;nuovo\r\n");
    for (const bool bulk : { false, true }) {
        ImportOptions options;
        options.Mode = bulk ? ImportMode::Bulk : ImportMode::PerRecord;
        options.Into = TableMode::Upsert;
        options.Key = { "anno", "codice" };
        const ImportResult result = Run(options);
        ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
        EXPECT_EQ(Exec("select string_agg(codice || '/' || anno || ' ' || nome, ',' order by "
                       "codice, anno) from "
                      + Table),
            "1/2025 vecchio,1/2026 nuovo,2/2026 nuovo,3/2026 nuovo");
        // The second run finds every key.
        EXPECT_EQ(result.Counts.Inserted, bulk ? 0 : 2) << bulk;
        EXPECT_EQ(result.Counts.Updated, bulk ? 3 : 1) << bulk;
    }
}

// Before sending: the key proposed from the catalog (the primary key first, a unique index
// whose columns the import fills otherwise), a key without a unique index said, the file's
// repeated keys named by line, what the table holds and how many of the file's keys it has.
TEST_F(KeyedImportTest, TheKeyAndTheTableAreToldBeforeSending)
{
    Exec("create table " + Table
        + " (id serial primary key, codice integer not null, anno integer, nome varchar(20), "
          "unique (anno, codice))");
    Exec("create unique index on " + Table + " (lower(nome))"); // on an expression: no key
    Exec("insert into " + Table + " (codice, anno, nome) values (1, 2026, 'a'), (2, 2026, 'b')");
    OpenSource("codice;anno;nome\r\n1;2026;x\r\n3;2026;y\r\n01;2026;z\r\n1;2025;w\r\n");
    const std::vector<ImportColumn> columns = ImportColumns({ "codice", "anno", "nome" });
    Engine.Connect();
    const KeyCatalog catalog = ReadUniqueKeys(Engine, Table);
    ASSERT_EQ(catalog.Keys.size(), 2u);
    EXPECT_TRUE(catalog.Keys[0].Primary);
    EXPECT_EQ(catalog.Keys[0].Columns, std::vector<std::string>({ "id" }));
    EXPECT_EQ(catalog.Keys[1].Columns, std::vector<std::string>({ "codice", "anno" }));
    EXPECT_EQ(ProposedKey(catalog, columns, Dialect::PostgreSQL),
        std::vector<std::string>({ "codice", "anno" }));

    KeyPlanResult unique = PlanKeys(
        Dialect::PostgreSQL, TableMode::Upsert, Table, columns, { "CODICE", "anno" }, catalog);
    ASSERT_EQ(unique.Problem, "");
    EXPECT_TRUE(unique.Plan.Conflict);
    EXPECT_EQ(NoUniqueKeyWarning(unique.Plan), "");
    const KeyPlanResult loose
        = PlanKeys(Dialect::PostgreSQL, TableMode::Upsert, Table, columns, { "codice" }, catalog);
    EXPECT_FALSE(loose.Plan.Unique);
    EXPECT_NE(NoUniqueKeyWarning(loose.Plan).find("nessuna chiave primaria o indice univoco"),
        std::string::npos);
    EXPECT_NE(PlanKeys(Dialect::PostgreSQL, TableMode::OnlyNew, Table, columns, { "id" }, catalog)
                  .Problem.find("\"id\" della chiave non è tra le colonne importate"),
        std::string::npos);

    // 01 and 1 are one number in an integer column.
    std::vector<ImportColumn> typed = columns;
    typed[0].Convert = typed[1].Convert = TValueKind::Integer;
    EXPECT_EQ(DuplicateKeyProblems(Source, typed, loose.Plan),
        std::vector<std::string>({ "Riga 4 del file: la chiave (codice = '01') è già quella della "
                                   "riga 2.",
            "Riga 5 del file: la chiave (codice = '1') è già quella della riga 2." }));
    EXPECT_EQ(DuplicateKeyProblems(Source, typed, unique.Plan),
        std::vector<std::string>({ "Riga 4 del file: la chiave (codice = '01', anno = '2026') è "
                                   "già quella della riga 2." }));

    const TableContents contents = ReadTableContents(Engine, Source, typed, unique.Plan);
    EXPECT_EQ(contents.Rows, 2);
    EXPECT_EQ(contents.KeysFound, 2); // 1/2026 and 01/2026
    EXPECT_EQ(ContentsLines(contents, Table, TableMode::Upsert, &unique.Plan, 4),
        std::vector<std::string>({ "La tabella '" + Table
                + "' contiene già 2 righe: i record con una chiave già presente aggiorneranno la "
                  "loro riga, gli altri saranno aggiunti.",
            "Record del file con la chiave (codice, anno) già nella tabella: 2 su 4 "
            "(aggiorneranno la loro riga)." }));
    // The keys' copy left nothing behind.
    EXPECT_EQ(Exec("select count(*) from " + Table), "2");
}

// A record refused in the middle of a group: the records before it are stored with their
// counts, no other; going on finishes the file without a second row of any key. With the
// reject file the run goes on past it.
TEST_F(KeyedImportTest, ARefusedRecordMidGroupStopsExactlyAndTheResumeCompletes)
{
    constexpr long long kRefused = PipelineGroupRecords + 500;
    for (const bool rejects : { false, true }) {
        Exec("drop table if exists " + Table);
        MakeTable(", primary key (codice), constraint no check (nome <> 'nuovo "
            + std::to_string(kRefused) + "')");
        WriteSource();
        ImportOptions options;
        options.Into = TableMode::Upsert;
        options.Key = { "codice" };
        if (rejects)
            std::tie(options.RejectFile, options.RejectLog)
                = RejectFilesFor((Folder / "clienti.csv").string());
        const ImportResult first = Run(options);
        if (rejects) {
            ASSERT_EQ(first.Outcome, ImportOutcome::Completed) << first.Message;
            EXPECT_EQ(first.Counts.Rejected, 1);
            EXPECT_EQ(first.Counts.Inserted + first.Counts.Updated, kRecords - 1);
            std::map<long long, std::string> expected = Expected(TableMode::Upsert);
            expected[kRefused] = "2025 vecchio " + std::to_string(kRefused); // even: was there
            EXPECT_EQ(Rows(), expected);
            continue;
        }
        ASSERT_EQ(first.Outcome, ImportOutcome::Failed);
        EXPECT_EQ(first.FailedRecord, kRefused);
        EXPECT_EQ(first.Counts.Stored, kRefused - 1);
        EXPECT_EQ(first.Counts.Inserted + first.Counts.Updated, kRefused - 1);
        EXPECT_EQ(first.Counts.Updated, (kRefused - 1) / 2);
        EXPECT_EQ(Exec("select count(*) from " + Table + " where nome like 'nuovo %'"),
            std::to_string(kRefused - 1));
        Exec("alter table " + Table + " drop constraint no");
        options.FirstRecord = first.NextRecord;
        options.StoredBefore = first.Counts.Stored;
        const ImportResult resumed = Run(options);
        ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
        EXPECT_EQ(resumed.Counts.Inserted + resumed.Counts.Updated, kRecords - kRefused + 1);
        EXPECT_EQ(Rows(), Expected(TableMode::Upsert));
    }
}

// SQL Server: the update by key, then the insert when it found no row, in one batch a record;
// in bulk the staging table and one batch that moves the records and answers the counts.
TEST(KeyedSqlServer, TheStatementsAndTheCountsByKey)
{
    TdsTestServer server;
    server.start();
    server.define_table("clienti", { { "codice", false, 10 }, { "nome", false, 20 } });
    // Records 1 and 3 find no row: their insert answers; record 2 updates its row.
    server.answer_scalar("values ('1'", "I");
    server.answer_scalar("values ('3'", "I");
    server.answer_scalar("values ('2'", "U");
    server.answer_scalar("declare @u bigint", "2,0");
    server.answer_scalar("sysindexes", "0\np\tcodice");
    const std::string path
        = (std::filesystem::temp_directory_path() / ("rf_keyed_tds_" + std::to_string(::getpid())))
              .string();
    std::ofstream(path, std::ios::binary) << "codice;nome\r\n1;a\r\n2;b\r\n3;c\r\n";
    TCsvDataSet source;
    source.SetDelimiter(';');
    source.SetFirstLineAsSchema(true);
    source.SetFileName(path);
    source.Open();
    TDbConnection connection;
    connection.SetProtocol("mssql");
    connection.SetHostName(server.host_name());
    connection.SetUser("sa");
    ImportOptions options;
    options.Table = "clienti";
    options.Into = TableMode::Upsert;
    options.Key = { "codice" };
    ImportResult result = ImportEngine(connection, source, options).Run();
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
    EXPECT_EQ(result.Counts.Inserted, 2);
    EXPECT_EQ(result.Counts.Updated, 1);
    const std::vector<std::string> batches = server.batches();
    // The records of a group go in one batch, one transaction.
    const auto sent = [&](const std::string& text) {
        return std::any_of(batches.begin(), batches.end(),
            [&](const std::string& batch) { return batch.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(sent("BEGIN TRANSACTION;\r\nupdate clienti set nome = 'a' where codice = '1'"));
    EXPECT_TRUE(sent("update clienti set nome = 'b' where codice = '2'\r\nif @@ROWCOUNT = 0 "
                     "begin insert into clienti (codice, nome) values ('2', 'b') select 'I' "
                     "end else select 'U'\r\n;"))
        << *std::find_if(batches.begin(), batches.end(),
               [](const std::string& b) { return b.find("codice = '2'") != std::string::npos; });

    server.clear_records();
    options.Mode = ImportMode::Bulk;
    options.Into = TableMode::OnlyNew;
    result = ImportEngine(connection, source, options).Run();
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
    EXPECT_EQ(result.Counts.Inserted, 2);
    EXPECT_EQ(result.Counts.Passed, 1);
    EXPECT_EQ(server.bulk_rows().size(), 3u);
    const std::vector<std::string> bulk = server.batches();
    const auto at = [&](const std::string& start) {
        return std::find_if(bulk.begin(), bulk.end(), [&](const std::string& b) {
            return b.rfind(start, 0) == 0;
        }) - bulk.begin();
    };
    EXPECT_LT(at("select top 0 identity(int, 1, 1) as rowferry_keyed_order, codice, nome into "
                 "#rowferry_keyed from clienti"),
        at("SELECT TOP 0 IDENTITY(int, 1, 1) AS rowferry_order"));
    EXPECT_LT(at("INSERT INTO #rowferry_keyed (codice, nome) SELECT"), at("declare @u bigint"));
    EXPECT_LT(at("declare @u bigint"), at("COMMIT TRANSACTION"));
    EXPECT_NE(bulk[std::size_t(at("declare @u bigint"))].find(
                  "insert into clienti (codice, nome) select s.codice, s.nome from "
                  "#rowferry_keyed s where not exists (select 1 from clienti d where d.codice = "
                  "s.codice) order by s.rowferry_keyed_order"),
        std::string::npos);
    std::filesystem::remove(path);
}

} // namespace
