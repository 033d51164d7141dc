// The import engine against the real PostgreSQL server (PG* variables, as scripts/test sets
// them): real faults in the middle of a run, then going on from the failed record.

#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/porting.h"
#include "table/csv_dataset.h"
#include "tests/db/db_test_support.h"
#include "tests/db/tds_test_server.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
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
    // The codes of the table's rows in key order, joined by commas.
    std::string Codes()
    {
        return Exec("select coalesce(string_agg(codice, ',' order by idkey), '') from " + Table)
            .value_or("");
    }
    // "from,...,to" without the numbers of `skipped`.
    static std::string Sequence(
        long long from, long long to, std::initializer_list<long long> skipped = {})
    {
        std::string text;
        for (long long i = from; i <= to; ++i) {
            if (std::find(skipped.begin(), skipped.end(), i) != skipped.end())
                continue;
            text += (text.empty() ? "" : ",") + std::to_string(i);
        }
        return text;
    }
    // A source of `records` records "k;nome k", lines broken with CR LF.
    void WriteSource(int records, const std::string& extra = {})
    {
        std::string text = "codice;nome\r\n";
        for (int i = 1; i <= records; ++i)
            text += std::to_string(i) + ";nome " + std::to_string(i) + "\r\n";
        OpenSource(text + extra);
    }
    void OpenSource(const std::string& text, TTextEncoding encoding = TTextEncoding::Utf8)
    {
        SourcePath = (Folder / "clienti.csv").string();
        std::ofstream(SourcePath, std::ios::binary) << text;
        Source.Close();
        Source.SetDelimiter(';');
        Source.SetFirstLineAsSchema(true);
        Source.SetEncoding(encoding);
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

// The records of the runs below: two groups of the pipeline and part of a third.
constexpr long long kGroup = PipelineGroupRecords;
constexpr long long kRecords = 2 * kGroup + 200;
// The record that waits, in the fault cases, for a row another session holds uncommitted.
constexpr long long kBlocked = kGroup + 300;

struct TFaultCase {
    const char* Name;
    // Done once the blocked record waits; nullptr: nothing.
    std::function<void(ImportEngineTest&, long long enginePid)> Fault;
    // Done before going on, once the blocking session has rolled back.
    std::function<void(ImportEngineTest&, long long enginePid)> Fix;
    long long Failed; // the record the run stops at
    bool ConnectionLost;
    const char* Words; // in the failure's message
    long long FateUnknownLast = 0; // the last record of a group whose fate is unknown
};

const TFaultCase FaultCases[] = {
    // The server ends the session: the group in flight is not committed, the one before is.
    { "BackendTerminated",
        [](ImportEngineTest& t, long long pid) {
            t.Exec("select pg_terminate_backend(" + std::to_string(pid) + ")");
        },
        nullptr, kGroup + 1, true, "terminating connection" },
    // A live server cancels the statement when asked at the time limit: the record is refused
    // and the connection stays; the records before it in its group are sent again.
    { "RecordWaitsPastTheTimeLimit", nullptr, nullptr, kBlocked, false,
        "the statement did not end within 1 seconds and was cancelled" },
    // A server that does not answer at all is given up a little after the time limit: the
    // group whose commit went out may be stored or not, all of it or none.
    { "BackendStopped", [](ImportEngineTest&, long long pid) { ::kill(pid_t(pid), SIGSTOP); },
        [](ImportEngineTest& t, long long pid) {
            ::kill(pid_t(pid), SIGCONT);
            // The backend goes on with what it had received, then sees the client gone.
            while (
                t.Number("select count(*) from pg_stat_activity where pid = " + std::to_string(pid))
                > 0)
                ::usleep(10000);
        },
        kGroup + 1, true, "the server did not answer within 1 seconds", 2 * kGroup },
};

class ImportEngineFault : public ImportEngineTest,
                          public ::testing::WithParamInterface<TFaultCase> { };

TEST_P(ImportEngineFault, TheRunStopsWhereTheTableSaysAndGoesOnWithoutDuplicates)
{
    const TFaultCase& fault = GetParam();
    WriteSource(int(kRecords));
    // Record kBlocked waits for another session's uncommitted row of the same code, so the
    // fault finds the run at a known point.
    Exec("create unique index on " + Table + " (codice)");
    TDbConnection blocker;
    ConfigureFromEnvironment(blocker);
    Exec("begin; insert into " + Table + " (codice) values ('" + std::to_string(kBlocked) + "')",
        &blocker);
    Engine.SetStatementTimeout(1);
    const long long enginePid = std::stoll(Exec("select pg_backend_pid()", &Engine).value());
    std::thread watcher;
    if (fault.Fault) {
        watcher = std::thread([&] {
            const std::string waiting = "select count(*) from pg_stat_activity where pid = "
                + std::to_string(enginePid) + " and wait_event_type = 'Lock'";
            for (int i = 0; i < 1000 && Number(waiting) == 0; ++i)
                ::usleep(5000);
            fault.Fault(*this, enginePid);
        });
    }
    const ImportResult failed = Run({});
    if (watcher.joinable())
        watcher.join();
    Exec("rollback", &blocker);
    ASSERT_EQ(failed.Outcome, ImportOutcome::Failed) << failed.Message;
    EXPECT_EQ(failed.Step, ImportStep::Record);
    EXPECT_EQ(failed.FailedRecord, fault.Failed);
    EXPECT_EQ(failed.FailedLine, fault.Failed + 1);
    EXPECT_EQ(failed.NextRecord, fault.Failed);
    EXPECT_EQ(failed.Counts.Stored, fault.Failed - 1);
    EXPECT_EQ(failed.ConnectionLost, fault.ConnectionLost);
    EXPECT_EQ(Engine.Connected(), !fault.ConnectionLost);
    EXPECT_NE(failed.Message.find(fault.Words), std::string::npos) << failed.Message;
    const std::string text = FailureText(failed, Table, "HINT");
    EXPECT_NE(text.find("record " + std::to_string(fault.Failed) + " (riga "
                  + std::to_string(fault.Failed + 1) + " del file)"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Importati " + std::to_string(fault.Failed - 1) + " record su "
                  + std::to_string(kRecords) + "."),
        std::string::npos)
        << text;
    EXPECT_EQ(failed.RecordFateUnknown, fault.FateUnknownLast != 0);
    EXPECT_EQ(failed.FateUnknownLast, fault.FateUnknownLast);
    const std::string after = "riprendi dal record " + std::to_string(fault.FateUnknownLast + 1);
    EXPECT_EQ(text.find(after) != std::string::npos, fault.FateUnknownLast != 0) << text;

    if (fault.Fix)
        fault.Fix(*this, enginePid);
    // The table holds what the message says: the records before the failed one, or, with a
    // fate unknown, possibly the whole group as well.
    ImportResult from = failed;
    const std::string stored = Codes();
    if (failed.RecordFateUnknown && stored == Sequence(1, failed.FateUnknownLast)) {
        from.NextRecord = failed.FateUnknownLast + 1;
        from.Counts.Stored = failed.FateUnknownLast;
    } else {
        EXPECT_EQ(stored, Sequence(1, fault.Failed - 1));
    }
    const ImportResult resumed = Resume(from);
    ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
    EXPECT_EQ(resumed.Counts.Stored, kRecords);
    EXPECT_EQ(Codes(), Sequence(1, kRecords));
}

INSTANTIATE_TEST_SUITE_P(Faults, ImportEngineFault, ::testing::ValuesIn(FaultCases),
    [](const auto& info) { return std::string(info.param.Name); });

struct TRefusalCase {
    const char* Name;
    long long Refused; // the record the server refuses
    bool SetAside; // with a reject file
    long long AlsoRefused = 0; // another one, or 0
    // Refused only when its group commits (a deferred constraint), naming no record.
    bool AtCommit = false;
};

const TRefusalCase RefusalCases[] = {
    { "FirstOfAGroup", kGroup + 1, false },
    { "FirstOfAGroupSetAside", kGroup + 1, true },
    { "MiddleOfAGroup", kGroup + kGroup / 2, false },
    { "MiddleOfAGroupSetAside", kGroup + kGroup / 2, true },
    { "LastOfAGroup", 2 * kGroup, false },
    { "LastOfAGroupSetAside", 2 * kGroup, true },
    { "TwoInAGroupSetAside", kGroup + 10, true, kGroup + 20 },
    { "AtTheCommit", kGroup + 100, false, 0, true },
    { "AtTheCommitSetAside", kGroup + 100, true, 0, true },
};

class ImportEngineRefusal : public ImportEngineTest,
                            public ::testing::WithParamInterface<TRefusalCase> { };

// Whatever travels together, the table ends as if each record had gone alone: the records
// before the refused one stored, no other; set aside, the refused one is in the reject file and
// every other record in the table.
TEST_P(ImportEngineRefusal, TheTableHoldsWhatOneRecordAtATimeWouldStore)
{
    const TRefusalCase& c = GetParam();
    WriteSource(int(kRecords));
    const std::string refused = std::to_string(c.Refused);
    const std::string also = std::to_string(c.AlsoRefused);
    if (c.AtCommit) {
        Exec("create function " + Table + "_no() returns trigger language plpgsql as $$ begin "
            + "if new.codice = '" + refused + "' then raise exception 'codice " + refused
            + " rifiutato'; end if; return null; end $$");
        Exec("create constraint trigger no after insert on " + Table
            + " deferrable initially deferred for each row execute function " + Table + "_no()");
    } else {
        Exec("alter table " + Table + " add constraint no check (codice not in ('" + refused
            + "', '" + also + "'))");
    }
    const std::string words
        = c.AtCommit ? "codice " + refused + " rifiutato" : "violates check constraint \"no\"";
    ImportOptions options;
    if (c.SetAside)
        std::tie(options.RejectFile, options.RejectLog) = RejectFilesFor(SourcePath);
    const ImportResult result = Run(options);

    if (c.SetAside) {
        ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
        const long long rejected = c.AlsoRefused ? 2 : 1;
        EXPECT_EQ(result.Counts.Stored, kRecords - rejected);
        EXPECT_EQ(result.Counts.Rejected, rejected);
        EXPECT_EQ(result.NextRecord, kRecords + 1);
        EXPECT_EQ(Codes(), Sequence(1, kRecords, { c.Refused, c.AlsoRefused }));
        std::string lines = "codice;nome\r\n" + refused + ";nome " + refused + "\r\n";
        if (c.AlsoRefused)
            lines += also + ";nome " + also + "\r\n";
        EXPECT_EQ(ReadFile(options.RejectFile), lines);
        const std::string log = ReadFile(options.RejectLog);
        EXPECT_NE(log.find("riga " + std::to_string(c.Refused + 1) + ", record " + refused + ": "),
            std::string::npos)
            << log;
        EXPECT_NE(log.find(words), std::string::npos) << log;
        return;
    }
    ASSERT_EQ(result.Outcome, ImportOutcome::Failed) << result.Message;
    EXPECT_EQ(result.Step, ImportStep::Record);
    EXPECT_EQ(result.FailedRecord, c.Refused);
    EXPECT_EQ(result.FailedLine, c.Refused + 1);
    EXPECT_EQ(result.NextRecord, c.Refused);
    EXPECT_EQ(result.Counts.Stored, c.Refused - 1);
    EXPECT_EQ(result.Counts.Position, c.Refused - 1);
    EXPECT_FALSE(result.ConnectionLost);
    EXPECT_NE(result.Message.find(words), std::string::npos) << result.Message;
    EXPECT_EQ(Codes(), Sequence(1, c.Refused - 1));

    Exec(c.AtCommit ? "drop trigger no on " + Table
                    : "alter table " + Table + " drop constraint no");
    const ImportResult resumed = Resume(result);
    ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
    EXPECT_EQ(resumed.Counts.Stored, kRecords);
    EXPECT_EQ(Codes(), Sequence(1, kRecords));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportEngineRefusal, ::testing::ValuesIn(RefusalCases),
    [](const auto& info) { return std::string(info.param.Name); });

// "Annulla" while groups are in flight: what was sent is answered and committed, the counts say
// exactly what is stored, and going on stores the rest once.
TEST_F(ImportEngineTest, ACancelStopsAfterTheGroupsInFlightAndTheRestFollowsLater)
{
    const long long records = 4 * kGroup + (long long)PipelineWindow;
    WriteSource(int(records));
    const long long at = kGroup + 100;
    TFaultSink sink;
    sink.At = at;
    sink.Fault = [] { return false; };
    const ImportResult cancelled = Run({}, &sink);
    ASSERT_EQ(cancelled.Outcome, ImportOutcome::Cancelled) << cancelled.Message;
    const long long stored = cancelled.Counts.Stored;
    EXPECT_GE(stored, at);
    EXPECT_LE(stored, at + (long long)PipelineWindow);
    EXPECT_EQ(cancelled.Counts.Position, stored);
    EXPECT_EQ(cancelled.NextRecord, stored + 1);
    EXPECT_EQ(Codes(), Sequence(1, stored));
    ImportOptions options;
    options.Empty = true; // never done when going on: it would undo the stored records
    EXPECT_EQ(Resume(cancelled, options).Outcome, ImportOutcome::Completed);
    EXPECT_EQ(Codes(), Sequence(1, records));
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

// Latin-1 text as UTF-16 of that byte order.
std::string Utf16(std::string_view latin1, bool bigEndian)
{
    std::string out;
    for (const char c : latin1) {
        out += bigEndian ? '\0' : c;
        out += bigEndian ? c : '\0';
    }
    return out;
}

// A spreadsheet's "Testo Unicode" (UTF-16 with its mark), or the same without the mark: the
// reject file holds the refused lines in UTF-16, whole, with their own breaks.
TEST_F(ImportEngineTest, RejectedRecordsOfAUtf16SourceStayUtf16)
{
    Exec("alter table " + Table + " add constraint corto check (length(nome) < 8)");
    for (const bool big : { false, true }) {
        Exec("delete from " + Table);
        const std::string mark = big ? "" : "\xFF\xFE";
        const std::string header = mark + Utf16("codice;nome\r\n", big);
        const std::string refused
            = Utf16("2;troppo lungo\r", big) + Utf16("4;citt\xE0 lontana\r\n", big);
        OpenSource(header + Utf16("1;uno\n", big) + Utf16("2;troppo lungo\r", big)
                + Utf16("3;tre\r\n", big) + Utf16("4;citt\xE0 lontana\r\n", big)
                + Utf16("5;cinque", big),
            TTextEncoding::Detect);
        ASSERT_EQ(
            Source.EncodingRead().Encoding, big ? TTextEncoding::Utf16BE : TTextEncoding::Utf16LE);
        ImportOptions options;
        std::tie(options.RejectFile, options.RejectLog) = RejectFilesFor(SourcePath);
        const ImportResult result = Run(options);
        ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
        EXPECT_EQ(result.Counts.Rejected, 2);
        EXPECT_EQ(ReadFile(options.RejectFile), header + refused) << big;
        EXPECT_EQ(Exec("select string_agg(codice, ',' order by idkey) from " + Table), "1,3,5");
    }
}

// The reject file holds the records as the import read them: a source rewritten or cut short on
// disk during the run changes nothing of it, in the file's own encoding (Windows-1252 here).
TEST_F(ImportEngineTest, TheRejectFileHoldsTheRecordsAsTheyWereRead)
{
    Exec("alter table " + Table + " add constraint corto check (length(nome) < 8)");
    const std::string text = "codice;nome\r\n1;uno\r\n2;citt\xE0 lontana\n3;tre\r\n"
                             "4;\"a capo\r\nqui dentro\"\r\n5;cinque";
    OpenSource(text, TTextEncoding::Detect);
    Source.Close();
    Source.SetQuotedLineBreaks(true);
    Source.Open();
    ASSERT_EQ(Source.EncodingRead().Encoding, TTextEncoding::Windows1252);
    for (const std::string& onDisk : { std::string("codice;nome\r\n9;altro\r\n"), std::string() }) {
        Exec("delete from " + Table);
        std::ofstream(SourcePath, std::ios::binary | std::ios::trunc) << onDisk;
        ImportOptions options;
        std::tie(options.RejectFile, options.RejectLog) = RejectFilesFor(SourcePath);
        const ImportResult result = Run(options);
        ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
        EXPECT_EQ(result.Counts.Rejected, 2);
        EXPECT_EQ(ReadFile(options.RejectFile),
            "codice;nome\r\n2;citt\xE0 lontana\n4;\"a capo\r\nqui dentro\"\r\n");
        EXPECT_EQ(Exec("select string_agg(codice, ',' order by idkey) from " + Table), "1,3,5");
    }
}

// A reject file that cannot be written stops the run at once, with nothing counted as set aside
// that is not in it, and the run goes on from the first record not handled.
TEST_F(ImportEngineTest, ARejectFileThatCannotBeWrittenStopsTheRunThere)
{
    Exec("alter table " + Table + " add constraint corto check (length(nome) < 8)");
    OpenSource("codice;nome\r\n1;uno\r\n2;troppo lungo\r\n3;tre\r\n");
    ImportOptions options;
    options.RejectFile = "/dev/full";
    options.RejectLog = (Folder / "clienti.scartati.log").string();
    const ImportResult result = Run(options);
    ASSERT_EQ(result.Outcome, ImportOutcome::Failed);
    EXPECT_EQ(result.Step, ImportStep::RejectFile);
    EXPECT_NE(result.Message.find("/dev/full"), std::string::npos) << result.Message;
    EXPECT_EQ(result.Counts.Rejected, 0);
    EXPECT_EQ(result.NextRecord, 1);
    EXPECT_EQ(ReadFile(options.RejectLog), "");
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

// SQL Server: each record goes alone and waits for its answer (DB-Library has no pipeline), so
// nothing after a refused record is sent; set aside, the run goes on as on PostgreSQL.
TEST(ImportEngineSqlServer, EachRecordGoesAloneAndWaitsForItsAnswer)
{
    TdsTestServer server;
    server.start();
    server.refuse_statement("'nome 3'", 547, "The INSERT statement conflicted with a CHECK.");
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("rf_engine_tds_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "clienti.csv").string();
    std::ofstream(path, std::ios::binary)
        << "codice;nome\r\n1;nome 1\r\n2;nome 2\r\n3;nome 3\r\n4;nome 4\r\n5;nome 5\r\n";
    TCsvDataSet source;
    source.SetDelimiter(';');
    source.SetFirstLineAsSchema(true);
    source.SetFileName(path);
    source.Open();
    TDbConnection connection;
    connection.SetProtocol("mssql");
    connection.SetHostName(server.host_name());
    connection.SetUser("sa");
    connection.SetPassword("segreta");
    const auto inserts = [&] {
        std::vector<std::string> sent;
        for (const std::string& batch : server.batches()) {
            if (batch.rfind("insert into clienti", 0) == 0)
                sent.push_back(batch.substr(batch.find("'nome ") + 1, 6));
        }
        return sent;
    };
    for (const bool setAside : { false, true }) {
        server.clear_records();
        ImportOptions options;
        options.Table = "clienti";
        if (setAside)
            std::tie(options.RejectFile, options.RejectLog) = RejectFilesFor(path);
        const ImportResult result = ImportEngine(connection, source, options).Run();
        if (!setAside) {
            ASSERT_EQ(result.Outcome, ImportOutcome::Failed) << result.Message;
            EXPECT_EQ(result.FailedRecord, 3);
            EXPECT_EQ(result.Counts.Stored, 2);
            EXPECT_NE(result.Message.find("conflicted with a CHECK"), std::string::npos);
            EXPECT_EQ(inserts(), (std::vector<std::string> { "nome 1", "nome 2", "nome 3" }));
            continue;
        }
        ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
        EXPECT_EQ(result.Counts.Stored, 4);
        EXPECT_EQ(result.Counts.Rejected, 1);
        EXPECT_EQ(inserts(),
            (std::vector<std::string> { "nome 1", "nome 2", "nome 3", "nome 4", "nome 5" }));
        EXPECT_EQ(ReadFile(options.RejectFile), "codice;nome\r\n3;nome 3\r\n");
    }
    source.Close();
    std::filesystem::remove_all(folder);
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
