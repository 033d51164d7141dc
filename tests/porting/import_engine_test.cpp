// The import engine against the real PostgreSQL server (PG* variables, as scripts/test sets
// them): real faults in the middle of a run, then going on from the failed record.

#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/porting.h"
#include "table/csv_dataset.h"
#include "tests/db/db_test_support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

using namespace porting;

namespace {

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a callback when the run has handled a given number of records; its answer goes back.
class TFaultSink : public ImportSink {
public:
    long long At = -1;
    std::function<bool()> Fault;
    bool Progress(const ImportProgress& progress) override
    {
        return progress.Position != At || !Fault || Fault();
    }
};

class ImportEngineTest : public ::testing::Test {
public: // the fault cases reach the fixture
    void SetUp() override
    {
        if (Env("PGHOST").empty())
            GTEST_SKIP() << "PGHOST is not set: scripts/test runs this with a PostgreSQL server";
        ConfigureFromEnvironment(Engine);
        ConfigureFromEnvironment(Admin);
        Table = "rf_engine_" + std::to_string(::getpid()) + "_" + std::to_string(++Count);
        Folder = std::filesystem::temp_directory_path() / Table;
        std::filesystem::create_directories(Folder);
        Exec("create table " + Table
            + " (idkey serial primary key, codice varchar(10), nome varchar(20))");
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
    std::optional<std::string> Exec(const std::string& sql, TDbConnection* on = nullptr)
    {
        TDbQuery query(on ? *on : Admin);
        query.SQL() = { sql };
        return query.ExecScalar();
    }
    long long Number(const std::string& sql) { return std::stoll(Exec(sql).value_or("-1")); }
    // A source of `records` records "k;nome k", lines broken with CR LF.
    void WriteSource(int records, const std::string& extra = {})
    {
        std::string text = "codice;nome\r\n";
        for (int i = 1; i <= records; ++i)
            text += std::to_string(i) + ";nome " + std::to_string(i) + "\r\n";
        OpenSource(text + extra);
    }
    void OpenSource(const std::string& text)
    {
        SourcePath = (Folder / "clienti.csv").string();
        std::ofstream(SourcePath, std::ios::binary) << text;
        Source.Close();
        Source.SetDelimiter(';');
        Source.SetFirstLineAsSchema(true);
        Source.SetFileName(SourcePath);
        Source.Open();
    }
    ImportResult Run(ImportOptions options, ImportSink* sink = nullptr)
    {
        options.Table = Table;
        ImportEngine engine(Engine, Source, options);
        return engine.Run(sink);
    }
    // Goes on from where `failed` stopped.
    ImportResult Resume(const ImportResult& failed, ImportOptions options = {})
    {
        options.FirstRecord = failed.NextRecord;
        options.StoredBefore = failed.Counts.Stored;
        return Run(options);
    }

    static inline int Count = 0;
    TDbConnection Engine;
    TDbConnection Admin;
    TCsvDataSet Source;
    std::string Table;
    std::filesystem::path Folder;
    std::string SourcePath;
};

struct TFaultCase {
    const char* Name;
    // Done when record 8 is next; the run then fails on record 8.
    std::function<void(ImportEngineTest&, long long enginePid)> Fault;
    // Done before going on.
    std::function<void(ImportEngineTest&, long long enginePid)> Fix;
    bool ConnectionLost;
    const char* Words; // in the failure's message
    bool FateUnknown = false;
};

const TFaultCase FaultCases[] = {
    { "BackendTerminated",
        [](ImportEngineTest& t, long long pid) {
            t.Exec("select pg_terminate_backend(" + std::to_string(pid) + ")");
        },
        nullptr, true, "terminating connection" },
    { "RecordRefused",
        [](ImportEngineTest& t, long long) {
            t.Exec("alter table " + t.Table + " add constraint no8 check (codice <> '8')");
        },
        [](ImportEngineTest& t, long long) {
            t.Exec("alter table " + t.Table + " drop constraint no8");
        },
        false, "violates check constraint \"no8\"" },
    // A live server cancels the statement when asked at the time limit: the record is not
    // stored and the connection stays.
    { "TableLockedPastTheTimeLimit",
        [](ImportEngineTest& t, long long) {
            t.Exec("begin; lock table " + t.Table + " in exclusive mode");
        },
        [](ImportEngineTest& t, long long) { t.Exec("commit"); }, false,
        "the statement did not end within 1 seconds and was cancelled" },
    // A server that does not answer at all is given up a little after the time limit.
    { "BackendStopped", [](ImportEngineTest&, long long pid) { ::kill(pid_t(pid), SIGSTOP); },
        [](ImportEngineTest& t, long long pid) {
            ::kill(pid_t(pid), SIGCONT);
            // The backend goes on with what it had received, then sees the client gone.
            while (
                t.Number("select count(*) from pg_stat_activity where pid = " + std::to_string(pid))
                > 0)
                ::usleep(10000);
        },
        true, "the server did not answer within 1 seconds", true },
};

class ImportEngineFault : public ImportEngineTest,
                          public ::testing::WithParamInterface<TFaultCase> { };

TEST_P(ImportEngineFault, TheRunStopsAtTheRecordAndGoesOnWithoutDuplicates)
{
    const TFaultCase& fault = GetParam();
    WriteSource(20);
    Engine.SetStatementTimeout(1);
    const long long enginePid = std::stoll(Exec("select pg_backend_pid()", &Engine).value());
    TFaultSink sink;
    sink.At = 7;
    sink.Fault = [&] {
        fault.Fault(*this, enginePid);
        return true;
    };
    const ImportResult failed = Run({}, &sink);
    ASSERT_EQ(failed.Outcome, ImportOutcome::Failed) << failed.Message;
    EXPECT_EQ(failed.Step, ImportStep::Record);
    EXPECT_EQ(failed.FailedRecord, 8);
    EXPECT_EQ(failed.FailedLine, 9);
    EXPECT_EQ(failed.NextRecord, 8);
    EXPECT_EQ(failed.Counts.Stored, 7);
    EXPECT_EQ(failed.ConnectionLost, fault.ConnectionLost);
    EXPECT_EQ(Engine.Connected(), !fault.ConnectionLost);
    EXPECT_NE(failed.Message.find(fault.Words), std::string::npos) << failed.Message;
    const std::string text = FailureText(failed, Table, "HINT");
    EXPECT_NE(text.find("record 8 (riga 9 del file)"), std::string::npos) << text;
    EXPECT_NE(text.find("Importati 7 record su 20."), std::string::npos) << text;

    EXPECT_EQ(failed.RecordFateUnknown, fault.FateUnknown);
    EXPECT_EQ(text.find("riprendi dal record 9") != std::string::npos, fault.FateUnknown) << text;

    if (fault.Fix)
        fault.Fix(*this, enginePid);
    ImportResult from = failed;
    if (failed.RecordFateUnknown && Number("select count(*) from " + Table) == 8) {
        // As the message says: the record is there, so the run goes on after it.
        ++from.NextRecord;
        ++from.Counts.Stored;
    }
    const ImportResult resumed = Resume(from);
    ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
    EXPECT_EQ(resumed.Counts.Stored, 20);
    EXPECT_EQ(Number("select count(*) from " + Table), 20);
    EXPECT_EQ(Number("select count(distinct codice) from " + Table), 20);
    EXPECT_EQ(Exec("select string_agg(codice, ',' order by idkey) from " + Table),
        "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
}

INSTANTIATE_TEST_SUITE_P(Faults, ImportEngineFault, ::testing::ValuesIn(FaultCases),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ImportEngineTest, ACancelStopsAfterTheRecordAndTheRestFollowsLater)
{
    WriteSource(10);
    TFaultSink sink;
    sink.At = 4;
    sink.Fault = [] { return false; };
    const ImportResult cancelled = Run({}, &sink);
    EXPECT_EQ(cancelled.Outcome, ImportOutcome::Cancelled);
    EXPECT_EQ(cancelled.NextRecord, 5);
    EXPECT_EQ(Number("select count(*) from " + Table), 4);
    ImportOptions options;
    options.Empty = true; // never done when going on: it would undo the stored records
    EXPECT_EQ(Resume(cancelled, options).Outcome, ImportOutcome::Completed);
    EXPECT_EQ(Exec("select string_agg(codice, ',' order by idkey) from " + Table),
        "1,2,3,4,5,6,7,8,9,10");
}

TEST_F(ImportEngineTest, AValueThatIsNotUtf8IsRefusedBeforeSending)
{
    OpenSource("codice;nome\n1;uno\n2;d\xFFue\n3;tre\n");
    const ImportResult failed = Run({});
    ASSERT_EQ(failed.Outcome, ImportOutcome::Failed);
    EXPECT_EQ(failed.FailedRecord, 2);
    EXPECT_EQ(failed.FailedLine, 3);
    EXPECT_EQ(failed.FailedColumn, "nome");
    EXPECT_FALSE(failed.ConnectionLost);
    EXPECT_EQ(Number("select count(*) from " + Table), 1);
    const std::string text = FailureText(failed, Table, "");
    EXPECT_NE(text.find("record 2 (riga 3 del file)"), std::string::npos) << text;
    EXPECT_NE(text.find("colonna \"nome\""), std::string::npos) << text;
}

TEST_F(ImportEngineTest, RejectedRecordsGoByteForByteToTheRejectFile)
{
    Exec("alter table " + Table + " add constraint corto check (length(nome) < 8)");
    // CR LF, lone LF and lone CR line ends; a Windows-1252 byte; an empty value.
    OpenSource("codice;nome\r\n1;uno\r\n2;troppo lungo\n3;tre\r4;d\xE8\r\n5;ancora troppo\r\n"
               "6;\r\n7;lunghissimo");
    ImportOptions options;
    std::tie(options.RejectFile, options.RejectLog) = RejectFilesFor(SourcePath);
    EXPECT_EQ(options.RejectFile, (Folder / "clienti.scartati.csv").string());
    const ImportResult result = Run(options);
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
    EXPECT_EQ(result.Counts.Stored, 3);
    EXPECT_EQ(result.Counts.Rejected, 4);
    EXPECT_EQ(ReadFile(options.RejectFile),
        "codice;nome\r\n2;troppo lungo\n4;d\xE8\r\n5;ancora troppo\r\n7;lunghissimo");
    const std::string log = ReadFile(options.RejectLog);
    EXPECT_NE(log.find("riga 3, record 2: ERROR: new row for relation"), std::string::npos) << log;
    EXPECT_NE(log.find("riga 5, record 4: il valore della colonna \"nome\""), std::string::npos)
        << log;
    EXPECT_EQ(Exec("select string_agg(codice, ',' order by idkey) from " + Table), "1,3,6");
}

// Lines skipped before the line of names stay out of the reject file: it begins with the names.
TEST_F(ImportEngineTest, TheRejectFileBeginsWithTheLineOfNamesAfterTheSkippedLines)
{
    Exec("alter table " + Table + " add constraint corto check (length(nome) < 8)");
    OpenSource("Clienti al 31/12\r\n\r\ncodice;nome\r\n1;uno\r\n2;troppo lungo\r\n");
    Source.Close();
    Source.SetSkipLines(2);
    Source.Open();
    ImportOptions options;
    std::tie(options.RejectFile, options.RejectLog) = RejectFilesFor(SourcePath);
    const ImportResult result = Run(options);
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
    EXPECT_EQ(ReadFile(options.RejectFile), "codice;nome\r\n2;troppo lungo\r\n");
    EXPECT_NE(ReadFile(options.RejectLog).find("riga 5, record 2:"), std::string::npos);
}

// The table's rows in key order, each value's bytes in hex.
std::string Rows(ImportEngineTest& t, const std::string& table)
{
    if (!t.Exec("select to_regclass('" + table + "')"))
        return "<none>";
    return t
        .Exec("select coalesce(string_agg(encode(convert_to(codice, 'UTF8'), 'hex') || '/' || "
              "coalesce(encode(convert_to(nome, 'UTF8'), 'hex'), 'NULL'), ',' order by idkey), "
              "'') from "
            + table)
        .value_or("<null>");
}

// The same bytes as the per-record run stores, whatever they are.
TEST_F(ImportEngineTest, BulkStoresWhatThePerRecordRunStores)
{
    OpenSource("codice;nome\r\n1;C:\\dati\\x\r\n2;D'Amico\r\n3;\"a;b\"\r\n4;\r\n5;\\N\t\\.\r\n"
               "6;Citt\xC3\xA0\r\n7;\"due\r\nrighe\"\r\n");
    ASSERT_EQ(Run({}).Outcome, ImportOutcome::Completed);
    const std::string single = Rows(*this, Table);
    Exec("delete from " + Table);
    ImportOptions options;
    options.Mode = ImportMode::Bulk;
    const ImportResult result = Run(options);
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
    EXPECT_EQ(result.Counts.Stored, Source.RecordCount());
    EXPECT_EQ(result.NextRecord, Source.RecordCount() + 1);
    EXPECT_EQ(Rows(*this, Table), single);
}

struct TBulkFailure {
    const char* Name;
    bool Exists; // the table is there before the run, with two rows
    bool Create;
    bool Empty;
};

const TBulkFailure BulkFailures[] = {
    { "Appended", true, false, false },
    { "Emptied", true, false, true },
    { "CreatedAndEmptiedExisting", true, true, true },
    { "Created", false, true, false },
    { "CreatedAndEmptied", false, true, true },
};

class ImportEngineBulkFailure : public ImportEngineTest,
                                public ::testing::WithParamInterface<TBulkFailure> { };

// A record the server refuses: nothing of the run stays, created or emptied table included,
// and the message names the record and its line in the file.
TEST_P(ImportEngineBulkFailure, LeavesTheTableAsBefore)
{
    const TBulkFailure& c = GetParam();
    if (c.Exists)
        Exec("insert into " + Table + " (codice, nome) values ('a', 'b'), ('c', '')");
    else
        Exec("drop table " + Table);
    const std::string before = Rows(*this, Table);
    // Record 8 is too long for its column.
    std::string text = "codice;nome\n";
    for (int i = 1; i <= 20; ++i)
        text
            += std::to_string(i) + ";" + (i == 8 ? "nome troppo lungo per la colonna" : "n") + "\n";
    OpenSource(text);
    ImportOptions options;
    options.Mode = ImportMode::Bulk;
    options.Create = c.Create;
    options.Definition
        = TableDefinition(Dialect::PostgreSQL, Table, { { "codice", 10 }, { "nome", 20 } });
    options.Empty = c.Empty;
    const ImportResult failed = Run(options);
    ASSERT_EQ(failed.Outcome, ImportOutcome::Failed);
    EXPECT_EQ(failed.Step, ImportStep::Record);
    EXPECT_EQ(failed.FailedRecord, 8);
    EXPECT_EQ(failed.FailedLine, 9);
    EXPECT_EQ(failed.NextRecord, 1);
    EXPECT_EQ(failed.Counts.Stored, 0);
    EXPECT_TRUE(failed.Bulk);
    EXPECT_FALSE(failed.ConnectionLost);
    EXPECT_EQ(Rows(*this, Table), before);
    const std::string message = FailureText(failed, Table, "HINT");
    EXPECT_NE(message.find(
                  "Il server ha rifiutato il record 8 (riga 9 del file):\nERROR: value too long"),
        std::string::npos)
        << message;
    EXPECT_NE(
        message.find("Caricamento rapido (tutto o niente): nessun record di questa esecuzione "
                     "è rimasto nella tabella.\nImportati 0 record su 20.\nHINT"),
        std::string::npos)
        << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportEngineBulkFailure, ::testing::ValuesIn(BulkFailures),
    [](const auto& info) { return std::string(info.param.Name); });

// Cancel and a lost connection in the middle of a bulk run keep nothing of it; progress comes
// while it runs, and a new run stores everything.
TEST_F(ImportEngineTest, BulkCancelAndLostConnectionKeepNothing)
{
    WriteSource(2000);
    ImportOptions options;
    options.Mode = ImportMode::Bulk;
    options.Empty = true;
    Exec("insert into " + Table + " (codice, nome) values ('a', 'b')");
    const std::string before = Rows(*this, Table);

    TFaultSink sink;
    sink.At = 1024;
    sink.Fault = [] { return false; };
    const ImportResult cancelled = Run(options, &sink);
    EXPECT_EQ(cancelled.Outcome, ImportOutcome::Cancelled);
    EXPECT_EQ(cancelled.NextRecord, 1);
    EXPECT_EQ(cancelled.Counts.Stored, 0);
    EXPECT_EQ(Rows(*this, Table), before);
    EXPECT_NE(FailureText(cancelled, Table, "").find("Import annullato. Caricamento rapido"),
        std::string::npos);

    const long long pid = std::stoll(Exec("select pg_backend_pid()", &Engine).value());
    sink.Fault = [&] {
        Exec("select pg_terminate_backend(" + std::to_string(pid) + ")");
        return true;
    };
    const ImportResult lost = Run(options, &sink);
    EXPECT_EQ(lost.Outcome, ImportOutcome::Failed);
    EXPECT_EQ(lost.Step, ImportStep::Bulk) << lost.Message;
    EXPECT_TRUE(lost.ConnectionLost);
    EXPECT_EQ(lost.Counts.Stored, 0);
    EXPECT_EQ(Rows(*this, Table), before);
    EXPECT_NE(FailureText(lost, Table, "").find("Il caricamento rapido nella tabella"),
        std::string::npos);

    struct TCounts : ImportSink {
        std::vector<long long> Seen;
        bool Progress(const ImportProgress& progress) override
        {
            Seen.push_back(progress.Position);
            return true;
        }
    } counts;
    const ImportResult done = Run(options, &counts);
    ASSERT_EQ(done.Outcome, ImportOutcome::Completed) << done.Message;
    EXPECT_EQ(Number("select count(*) from " + Table), 2000);
    ASSERT_GE(counts.Seen.size(), 2u);
    EXPECT_EQ(counts.Seen.front(), 256);
    EXPECT_EQ(counts.Seen.back(), 2000);
}

// A value that is not UTF-8 fails the bulk run as it fails the per-record one.
TEST_F(ImportEngineTest, BulkValueThatIsNotUtf8)
{
    OpenSource("codice;nome\n1;uno\n2;d\xFFue\n3;tre\n");
    ImportOptions options;
    options.Mode = ImportMode::Bulk;
    const ImportResult failed = Run(options);
    ASSERT_EQ(failed.Outcome, ImportOutcome::Failed);
    EXPECT_EQ(failed.FailedRecord, 2);
    EXPECT_EQ(failed.FailedLine, 3);
    EXPECT_EQ(failed.FailedColumn, "nome");
    EXPECT_EQ(Number("select count(*) from " + Table), 0);
}

TEST(ServerWordsTest, WhitespaceIsMadePlain)
{
    EXPECT_EQ(ServerWords("SQL Error: ERROR:  new row\tviolates \"c\"\nDETAIL:  Failing row.\n"),
        "ERROR: new row violates \"c\"\nDETAIL: Failing row.");
    EXPECT_EQ(ServerWords("Line one\r\n\r\n  Line two  "), "Line one\nLine two");
}

TEST(RejectFilesTest, BesideTheSource)
{
    EXPECT_EQ(RejectFilesFor("/dati/clienti.csv"),
        std::make_pair(
            std::string("/dati/clienti.scartati.csv"), std::string("/dati/clienti.scartati.log")));
    EXPECT_EQ(RejectFilesFor("/dati.v2/clienti").first, "/dati.v2/clienti.scartati.csv");
    EXPECT_EQ(RejectFilesFor("C:\\dati\\.csv").first, "C:\\dati\\.csv.scartati.csv");
}

} // namespace
