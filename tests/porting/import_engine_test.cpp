// The import engine against the real PostgreSQL server (PG* variables, as scripts/test sets
// them): real faults in the middle of a run, then going on from the failed record.

#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "table/csv_dataset.h"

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

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

void Configure(TDbConnection& connection)
{
    connection.SetProtocol("postgresql");
    connection.SetHostName(Env("PGHOST"));
    connection.SetPort(std::atoi(Env("PGPORT").c_str()));
    connection.SetUser(Env("PGUSER"));
    connection.SetPassword(Env("PGPASSWORD"));
    connection.SetDatabase(Env("PGDATABASE"));
}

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
        Configure(Engine);
        Configure(Admin);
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
    // A live server cancels the statement itself at the time limit: the record is not stored.
    { "TableLockedPastTheTimeLimit",
        [](ImportEngineTest& t, long long) {
            t.Exec("begin; lock table " + t.Table + " in exclusive mode");
        },
        [](ImportEngineTest& t, long long) { t.Exec("commit"); }, false,
        "canceling statement due to statement timeout" },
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
