// The import engine against the real PostgreSQL server (PG* variables, as scripts/test sets
// them): real faults in the middle of a run, then going on from the failed record.

#include "bench/proxy/delay_proxy.h"
#include "db/db_connection.h"
#include "porting/import_engine.h"
#include "porting/porting.h"
#include "table/csv_dataset.h"
#include "tests/db/db_test_support.h"
#include "tests/db/tds_test_server.h"
#include "tests/porting/engine_test_support.h"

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

class ImportEngineTest : public TEngineServerTest {
public: // the fault cases reach the fixture
    ImportEngineTest()
        : TEngineServerTest("rf_engine_")
    {
    }
    void SetUp() override
    {
        TEngineServerTest::SetUp();
        if (!IsSkipped())
            Exec("create table " + Table
                + " (idkey serial primary key, codice varchar(10), nome varchar(20))");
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
    // The time limit's words come with their meaning in Italian.
    EXPECT_EQ(text.find("entro il limite di tempo") != std::string::npos,
        std::string_view(fault.Words).find("within") != std::string_view::npos)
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

struct TLinkCase {
    const char* Name;
    bool Cut; // the link is cut; otherwise it freezes
    bool Commits; // the server goes on to commit the group; otherwise it never does
    int DownMs = 0; // after the loss, new links are refused this long (the network still down)
};

const TLinkCase LinkCases[] = {
    { "FrozenCommitted", false, true },
    // The server cancels the commit when asked at the time limit.
    { "FrozenRolledBack", false, false },
    { "CutCommitted", true, true },
    // The old session is still at the commit: it is ended before the answer is final.
    { "CutRolledBack", true, false },
    // Asked once the network is back, within the time limit.
    { "CutCommittedBackAfterAWhile", true, true, 1500 },
};

class ImportEngineLink : public ImportEngineTest,
                         public ::testing::WithParamInterface<TLinkCase> { };

// Through a network that freezes or is cut while the second group's commit is at the server,
// unanswered: asked again, the server says whether the group is stored, and the counts, the
// record to go on from and the table agree; going on stores every record once.
TEST_P(ImportEngineLink, TheFateOfAGroupWhoseCommitWentUnansweredIsAsked)
{
    const TLinkCase& c = GetParam();
    WriteSource(int(kRecords));
    const long long key = ::getpid() * 100LL + Count;
    for (const std::string& sql : CommitWaitsForLock(Table, std::to_string(kGroup + 500), key))
        Exec(sql);
    Exec("select pg_advisory_lock(" + std::to_string(key) + ")");
    TDelayProxy proxy(
        Env("PGHOST"), std::atoi(Env("PGPORT").c_str()), std::chrono::microseconds(2500));
    Engine.SetHostName("127.0.0.1");
    Engine.SetPort(proxy.Port());
    Engine.SetStatementTimeout(1);
    std::thread watcher([&] {
        for (int i = 0; i < 2000 && Number(WaitingForLockQuery(key)) == 0; ++i)
            ::usleep(5000);
        ::usleep(100000); // the answers before the commit's reach the run
        proxy.Refuse(c.DownMs > 0);
        c.Cut ? proxy.Cut() : proxy.Freeze();
        if (c.Commits)
            Exec("select pg_advisory_unlock(" + std::to_string(key) + ")");
        if (c.DownMs > 0) {
            ::usleep(useconds_t(c.DownMs) * 1000);
            proxy.Refuse(false);
        }
    });
    const ImportResult failed = Run({});
    watcher.join();
    if (!c.Commits)
        Exec("select pg_advisory_unlock(" + std::to_string(key) + ")");

    const long long stored = c.Commits ? 2 * kGroup : kGroup;
    ASSERT_EQ(failed.Outcome, ImportOutcome::Failed) << failed.Message;
    EXPECT_TRUE(failed.ConnectionLost);
    EXPECT_FALSE(failed.RecordFateUnknown);
    EXPECT_EQ(failed.AskedFirst, kGroup + 1);
    EXPECT_EQ(failed.AskedLast, 2 * kGroup);
    EXPECT_EQ(failed.AskedStored, c.Commits);
    EXPECT_EQ(failed.Counts.Stored, stored);
    EXPECT_EQ(failed.FailedRecord, stored + 1);
    EXPECT_EQ(failed.NextRecord, stored + 1);
    EXPECT_EQ(Number("select count(*) from " + Table), stored);
    const std::string text = FailureText(failed, Table, "HINT");
    EXPECT_NE(
        text.find(c.Commits ? "il server conferma di aver registrato i record da 1001 a 2000"
                            : "il server conferma di non aver registrato i record da 1001 a 2000"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("Non è noto"), std::string::npos) << text;

    const ImportResult resumed = Resume(failed);
    ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
    EXPECT_EQ(resumed.Counts.Stored, kRecords);
    EXPECT_EQ(Codes() == Sequence(1, kRecords), true);
}

INSTANTIATE_TEST_SUITE_P(Links, ImportEngineLink, ::testing::ValuesIn(LinkCases),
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

// A cancel while the rows are moved into the table by a key (one statement, as long as the
// load is large) stops it at once, past no time limit, and nothing of the run stays.
TEST_F(ImportEngineTest, BulkCancelWhileTheRowsAreMovedByAKey)
{
    WriteSource(300);
    Exec("create unique index on " + Table + " (codice)");
    Exec("insert into " + Table + " (codice, nome) values ('1', 'vecchio')");
    const std::string before = Rows(*this, Table);
    Exec("create function " + Table
        + "_slow() returns trigger as $$ begin perform pg_sleep(20); return null; end $$ "
          "language plpgsql");
    Exec("create trigger slow after insert on " + Table + " for each statement execute function "
        + Table + "_slow()");
    ImportOptions options;
    options.Mode = ImportMode::Bulk;
    options.Into = TableMode::Upsert;
    options.Key = { "codice" };
    for (const int limit : { 60, 0 }) {
        Engine.SetStatementTimeout(limit);
        Engine.Disconnect();
        struct TLate : ImportSink {
            std::chrono::steady_clock::time_point Moving {};
            bool Progress(const ImportProgress& progress) override
            {
                // Every record sent: the move runs; cancelled half a second into it.
                if (progress.Position < 300)
                    return true;
                const auto now = std::chrono::steady_clock::now();
                if (Moving == std::chrono::steady_clock::time_point {})
                    Moving = now;
                return now - Moving < std::chrono::milliseconds(500);
            }
        } sink;
        const auto started = std::chrono::steady_clock::now();
        const ImportResult cancelled = Run(options, &sink);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << limit;
        EXPECT_EQ(cancelled.Outcome, ImportOutcome::Cancelled) << limit << cancelled.Message;
        EXPECT_EQ(Rows(*this, Table), before) << limit;
        EXPECT_NE(FailureText(cancelled, Table, "").find("Import annullato. Caricamento rapido"),
            std::string::npos);
    }
    Exec("drop trigger slow on " + Table);
    Exec("drop function " + Table + "_slow()");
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

// SQL Server through the TDS test server: the records go in batches of one transaction each
// (SET XACT_ABORT ON: any error rolls the batch back), which name no refused record.
class ImportEngineSqlServer : public ::testing::Test {
protected:
    static constexpr long long kBatch = BatchGroupRecords;
    static constexpr long long kRecords = 2 * kBatch + 500;

    void SetUp() override
    {
        Server.start();
        Folder = std::filesystem::temp_directory_path()
            / ("rf_engine_tds_" + std::to_string(::getpid()) + "_" + std::to_string(++Count));
        std::filesystem::create_directories(Folder);
        Path = (Folder / "clienti.csv").string();
        OpenSource(kRecords);
        Connection.SetProtocol("mssql");
        Connection.SetHostName(Server.host_name());
        Connection.SetUser("sa");
        Connection.SetPassword("segreta");
    }
    void TearDown() override
    {
        Source.Close();
        Connection.Disconnect();
        std::filesystem::remove_all(Folder);
    }
    // `records` records "k;nome k", each name followed by `padding` letters.
    void OpenSource(long long records, std::size_t padding = 0)
    {
        std::string text = "codice;nome\r\n";
        for (long long i = 1; i <= records; ++i)
            text += std::to_string(i) + ";nome " + std::to_string(i) + std::string(padding, 'x')
                + "\r\n";
        std::ofstream(Path, std::ios::binary) << text;
        Source.Close();
        Source.SetDelimiter(';');
        Source.SetFirstLineAsSchema(true);
        Source.SetFileName(Path);
        Source.Open();
    }
    ImportResult Run(ImportOptions options, ImportSink* sink = nullptr)
    {
        options.Table = "clienti";
        return ImportEngine(Connection, Source, options).Run(sink);
    }
    ImportResult Resume(const ImportResult& failed, ImportOptions options, long long from = 0)
    {
        options.FirstRecord = from ? from : failed.NextRecord;
        options.StoredBefore = failed.Counts.Stored;
        return Run(options);
    }
    // The records the server keeps, in the order it kept them.
    std::vector<long long> Stored() const
    {
        std::vector<long long> records;
        for (const std::string& statement : Server.committed()) {
            const std::size_t at = statement.find("'nome ");
            if (at != std::string::npos)
                records.push_back(std::stoll(statement.substr(at + 6)));
        }
        return records;
    }
    static std::vector<long long> Records(
        long long from, long long to, std::initializer_list<long long> skipped = {})
    {
        std::vector<long long> records;
        for (long long i = from; i <= to; ++i) {
            if (std::find(skipped.begin(), skipped.end(), i) == skipped.end())
                records.push_back(i);
        }
        return records;
    }
    static std::string Refused(long long record) { return "'nome " + std::to_string(record) + "'"; }

    static inline int Count = 0;
    TdsTestServer Server;
    std::filesystem::path Folder;
    std::string Path;
    TCsvDataSet Source;
    TDbConnection Connection;
};

// Refused records at the start, in the middle and at the end of a batch, and two in one: the
// table holds what a run record by record would, the server's words name the record, and the
// run goes on (set aside) or resumes from it once the server takes it.
TEST_F(ImportEngineSqlServer, ARefusedRecordIsFoundAndTheRestStoredOnce)
{
    {
        const ImportResult clean = Run({});
        ASSERT_EQ(clean.Outcome, ImportOutcome::Completed) << clean.Message;
        EXPECT_EQ(Stored(), Records(1, kRecords));
        long long inserts = 0;
        for (const std::string& batch : Server.batches())
            inserts += batch.find("insert into clienti") != std::string::npos;
        EXPECT_EQ(inserts, 3); // one round trip a batch
    }
    const std::vector<std::vector<long long>> cases
        = { { kBatch + 1 }, { kBatch + 500 }, { 2 * kBatch }, { kBatch + 200, kBatch + 700 } };
    for (const std::vector<long long>& refused : cases) {
        for (const bool setAside : { false, true }) {
            SCOPED_TRACE(std::to_string(refused.front()) + (setAside ? " set aside" : ""));
            Server.clear_records();
            for (const long long record : refused)
                Server.refuse_statement(
                    Refused(record), 547, "The INSERT statement conflicted with a CHECK.");
            ImportOptions options;
            if (setAside) {
                std::tie(options.RejectFile, options.RejectLog) = RejectFilesFor(Path);
                std::filesystem::remove(options.RejectFile);
                std::filesystem::remove(options.RejectLog);
            }
            const ImportResult result = Run(options);
            if (setAside) {
                ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
                EXPECT_EQ(result.Counts.Rejected, (long long)refused.size());
                EXPECT_EQ(result.Counts.Stored, kRecords - (long long)refused.size());
                std::vector<long long> expected = Records(1, kRecords);
                std::string rejects = "codice;nome\r\n";
                for (const long long record : refused) {
                    std::erase(expected, record);
                    rejects += std::to_string(record) + ";nome " + std::to_string(record) + "\r\n";
                }
                EXPECT_EQ(Stored(), expected);
                // Found in halves: a few dozen batches, not one a record of the batch.
                long long batches = 0;
                for (const std::string& batch : Server.batches())
                    batches += batch.find("insert into clienti") != std::string::npos;
                EXPECT_LE(batches, 3 + 30 * (long long)refused.size());
                EXPECT_EQ(ReadFile(options.RejectFile), rejects);
                EXPECT_NE(
                    ReadFile(options.RejectLog).find("conflicted with a CHECK"), std::string::npos);
                Server.clear_faults();
                continue;
            }
            ASSERT_EQ(result.Outcome, ImportOutcome::Failed) << result.Message;
            EXPECT_EQ(result.Step, ImportStep::Record);
            EXPECT_EQ(result.FailedRecord, refused.front());
            EXPECT_EQ(result.FailedLine, refused.front() + 1);
            EXPECT_FALSE(result.ConnectionLost);
            EXPECT_FALSE(result.RecordFateUnknown);
            EXPECT_EQ(result.Counts.Stored, refused.front() - 1);
            EXPECT_NE(result.Message.find("conflicted with a CHECK"), std::string::npos);
            EXPECT_EQ(Stored(), Records(1, refused.front() - 1));
            // The server takes the record now: going on stores the rest, each once.
            Server.clear_faults();
            const ImportResult resumed = Resume(result, options);
            ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
            EXPECT_EQ(resumed.Counts.Stored, kRecords);
            EXPECT_EQ(Stored(), Records(1, kRecords));
        }
    }
}

// The connection lost while a batch runs, before its commit or after it: what was answered is
// stored and counted; the batch whose answer was lost is of unknown fate, all or none, and
// going on from the point the message gives (its first record when it is not in the table, the
// one after it when it is) leaves every record once.
TEST_F(ImportEngineSqlServer, ALostConnectionLeavesTheBatchInFlightOfUnknownFate)
{
    for (const bool atCommit : { false, true }) {
        SCOPED_TRACE(atCommit ? "at the commit" : "mid-batch");
        Server.clear_records();
        Server.drop_connection_at(Refused(kBatch + 500), atCommit);
        const ImportResult lost = Run({});
        ASSERT_EQ(lost.Outcome, ImportOutcome::Failed) << lost.Message;
        EXPECT_EQ(lost.Step, ImportStep::Record);
        EXPECT_TRUE(lost.ConnectionLost);
        EXPECT_TRUE(lost.RecordFateUnknown);
        EXPECT_EQ(lost.FailedRecord, kBatch + 1);
        EXPECT_EQ(lost.FateUnknownLast, 2 * kBatch);
        EXPECT_EQ(lost.Counts.Stored, kBatch);
        EXPECT_EQ(lost.NextRecord, kBatch + 1);
        const std::string text = FailureText(lost, "clienti", "");
        const std::string from = std::to_string(kBatch + 1);
        EXPECT_NE(text.find("La connessione al server si è interrotta inviando il record " + from),
            std::string::npos)
            << text;
        EXPECT_NE(text.find("Non è noto se il server abbia registrato i record da " + from + " a "
                      + std::to_string(2 * kBatch)),
            std::string::npos)
            << text;
        EXPECT_EQ(Stored(), Records(1, atCommit ? 2 * kBatch : kBatch));
        Server.clear_faults();
        const ImportResult resumed = Resume(lost, {}, atCommit ? 2 * kBatch + 1 : 0);
        ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
        EXPECT_EQ(Stored(), Records(1, kRecords));
    }
}

// An error that does not end the batch (a trigger's RAISERROR, which XACT_ABORT lets pass) and
// the commit after it: the batch is stored, and is not sent again.
TEST_F(ImportEngineSqlServer, ABatchCommittedDespiteAnErrorIsNotSentAgain)
{
    Server.raise_error_at(Refused(kBatch + 500), 50000, "Controllo del trigger.");
    const ImportResult result = Run({});
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
    EXPECT_EQ(result.Counts.Stored, kRecords);
    EXPECT_EQ(Stored(), Records(1, kRecords));
}

// A batch the server never answers is given up after the time limit, of unknown fate as a
// lost one.
TEST_F(ImportEngineSqlServer, TheTimeLimitGivesUpABatchNeverAnswered)
{
    Connection.SetStatementTimeout(1);
    Server.stall_at(Refused(kBatch + 500));
    const ImportResult lost = Run({});
    ASSERT_EQ(lost.Outcome, ImportOutcome::Failed) << lost.Message;
    EXPECT_TRUE(lost.ConnectionLost);
    EXPECT_TRUE(lost.RecordFateUnknown);
    EXPECT_EQ(lost.FailedRecord, kBatch + 1);
    EXPECT_EQ(lost.Counts.Stored, kBatch);
    EXPECT_EQ(Stored(), Records(1, kBatch));
    Server.clear_faults();
    const ImportResult resumed = Resume(lost, {});
    ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
    EXPECT_EQ(Stored(), Records(1, kRecords));
}

// Long records: a batch ends at its size in text before its number of records.
TEST_F(ImportEngineSqlServer, ABatchOfLongRecordsEndsAtItsSize)
{
    OpenSource(150, 60000);
    const ImportResult result = Run({});
    ASSERT_EQ(result.Outcome, ImportOutcome::Completed) << result.Message;
    EXPECT_EQ(Stored(), Records(1, 150));
    long long inserts = 0;
    for (const std::string& batch : Server.batches()) {
        inserts += batch.find("insert into clienti") != std::string::npos;
        EXPECT_LT(batch.size(), 3u << 20);
    }
    EXPECT_GE(inserts, 4);
}

// The connection lost while a batch is being sent: the server never had it whole, so it ran
// none of it, and nothing is of unknown fate.
TEST_F(ImportEngineSqlServer, ABatchThatCouldNotBeSentIsNotOfUnknownFate)
{
    OpenSource(150, 60000);
    Server.drop_connection_while_receiving(1 << 20);
    const ImportResult lost = Run({});
    ASSERT_EQ(lost.Outcome, ImportOutcome::Failed) << lost.Message;
    EXPECT_TRUE(lost.ConnectionLost);
    EXPECT_FALSE(lost.RecordFateUnknown);
    EXPECT_EQ(lost.FailedRecord, 1);
    // Told as the loss it is, not as a record the server rolled back.
    EXPECT_NE(lost.Message.find("while a batch was being sent"), std::string::npos) << lost.Message;
    EXPECT_EQ(lost.Counts.Stored, 0);
    EXPECT_TRUE(Stored().empty());
    Server.clear_faults();
    const ImportResult resumed = Resume(lost, {});
    ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
    EXPECT_EQ(Stored(), Records(1, 150));
}

// "Annulla" while a batch is answered: that batch stays, the one being made is not sent.
TEST_F(ImportEngineSqlServer, CancelStopsAfterTheBatchInFlight)
{
    TFaultSink sink;
    sink.At = kBatch + 500;
    sink.Fault = [] { return false; };
    const ImportResult cancelled = Run({}, &sink);
    ASSERT_EQ(cancelled.Outcome, ImportOutcome::Cancelled) << cancelled.Message;
    EXPECT_EQ(cancelled.Counts.Stored, 2 * kBatch);
    EXPECT_EQ(cancelled.NextRecord, 2 * kBatch + 1);
    EXPECT_EQ(Stored(), Records(1, 2 * kBatch));
    EXPECT_EQ(Server.batches().back().find("insert into clienti"), std::string::npos);
    const ImportResult resumed = Resume(cancelled, {});
    ASSERT_EQ(resumed.Outcome, ImportOutcome::Completed) << resumed.Message;
    EXPECT_EQ(resumed.Counts.Stored, kRecords);
    EXPECT_EQ(Stored(), Records(1, kRecords));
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
