// Waiting for a server never freezes the window, whatever the server does: the window keeps
// serving its messages (the ticks of a timer stand for its repaints). And a run that stops
// can go on from where it stopped.

#include "porting/import_engine.h"
#include "tests/db/db_test_support.h"
#include "wizard_support.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

namespace {

class Responsiveness : public TWizardTest {
protected:
    // The longest time, in milliseconds, that the window's thread went without serving a
    // 10 ms timer while `action` ran.
    static qint64 LongestGap(const std::function<void()>& action)
    {
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticks;
        // Ticks arrive when the action lets the event loop run, so a longer stretch between two of
        // them is a longer freeze.
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        ticks.start(10);
        action();
        // Adds the stretch after the last tick. An action that blocks for 500 ms without serving
        // one tick leaves longest at 0, and it is this difference that reports the 500.
        return std::max(longest, clock.elapsed() - last);
    }
};

TEST_F(Responsiveness, TestConnessioneAndImportaAgainstAHostThatNeverAnswers)
{
    // A local port that stays silent, kept for the whole test because both buttons connect to it.
    const TLoopbackSocket silent(true);
    StartWithProfiles({ ProfileLine(
        "Muto", "127.0.0.1", std::to_string(silent.Port()), "u", "p", "d", "postgresql") });
    // Two seconds of waiting against a limit of 100 ms between ticks: a connection attempt that
    // blocked the window's thread would fail the check clearly.
    Form->DbConnection1.SetConnectTimeout(2);
    EXPECT_LT(LongestGap([&] { Click("BitBtn8"); }), 100);
    const auto tested = Dialogs.Take();
    ASSERT_EQ(tested.size(), 1u);
    EXPECT_EQ(tested[0].Caption, QStringLiteral("Error"));
    EXPECT_TRUE(Enabled("PageControl1"));

    WalkToPage4(WriteSource(QStringLiteral("a.csv"), "a\n1\n"), "t");
    Dialogs.Shown.clear();
    EXPECT_LT(LongestGap([&] { Click("BitBtn7"); }), 100);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].Text.startsWith(QStringLiteral("Connessione al server non riuscita:\n")))
        << shown[0].Text.toStdString();
    EXPECT_EQ(Status(), QStringLiteral("Interrotto: importati 0 su 1"));
    EXPECT_TRUE(Enabled("PageControl1"));
}

class ResponsivenessOnPostgreSQL : public Responsiveness {
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp here with Db still null, and TearDown runs all the same, hence its
        // test of Db.
        SKIP_WITHOUT_POSTGRESQL();
        Db = std::make_unique<TPgSession>();
        // A session of its own, because the lock it takes lasts as long as its transaction, while
        // Db has to stay free for other statements.
        Locker = std::make_unique<TPgSession>();
        Table = UniqueTableName("rf_wait");
        // idkey gives the order of insertion, and the check refuses the value no, which the last
        // test sends to make a record fail.
        Db->Exec("create table " + Table
            + " (idkey serial primary key, a varchar(10) check (a <> 'no'))");
        StartWithProfiles({ PgServer()->Profile("Prova PG") });
    }
    void TearDown() override
    {
        if (Db)
            Db->Exec("drop table if exists " + Table);
    }
    std::string Values()
    {
        // string_agg over no rows gives null, which becomes an empty text.
        const auto rows = Db->Rows("select string_agg(a, ',' order by idkey) from " + Table);
        return rows.at(0).at(0).value_or("");
    }

    std::unique_ptr<TPgSession> Db;
    std::unique_ptr<TPgSession> Locker;
    std::string Table;
};

TEST_F(ResponsivenessOnPostgreSQL, AStatementPastTheTimeLimitStopsTheRunWhichGoesOnLater)
{
    Form->DbConnection1.SetStatementTimeout(1);
    WalkToPage4(WriteSource(QStringLiteral("a.csv"), "a\n1\n2\n3\n"), Table);
    SetBoxes(false, false);
    // Exclusive mode still lets others read the table but makes inserts wait, until the commit
    // further down ends the transaction. The run's insert thus outlasts the one-second limit.
    Locker->Exec("begin; lock table " + Table + " in exclusive mode");
    Dialogs.Shown.clear();
    EXPECT_LT(LongestGap([&] { Click("BitBtn7"); }), 100);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("Errore"));
    EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("did not end within 1 seconds")))
        << shown[0].Text.toStdString();
    EXPECT_EQ(Status(), QStringLiteral("Interrotto: importati 0 su 3"));
    QPushButton* resume = Find<QPushButton>("BitBtn11");
    EXPECT_TRUE(resume->isVisible());
    EXPECT_EQ(resume->text(), QStringLiteral("Riprendi dal record 1"));

    Locker->Exec("commit");
    Click("BitBtn11");
    EXPECT_EQ(Dialogs.TakeTexts(), std::vector<QString> { QStringLiteral("Import terminato.") });
    EXPECT_EQ(Status(), QStringLiteral("Completato"));
    EXPECT_EQ(Values(), "1,2,3");
    EXPECT_FALSE(resume->isVisible());
}

// "1,2,...,last".
std::string Numbers(long long last)
{
    std::string text;
    for (long long i = 1; i <= last; ++i)
        text += (i > 1 ? "," : "") + std::to_string(i);
    return text;
}

TEST_F(ResponsivenessOnPostgreSQL, ALostConnectionIsOpenedAgainAndNoRecordGoesTwice)
{
    // Records travel in groups, each one transaction: the backend ends in the second group,
    // whose records are not stored; the first group's are.
    const long long group = porting::PipelineGroupRecords;
    // Four records go into the second group. If a group held 100, there would be 104 records, and
    // the trigger would end the backend at 103, after 101 and 102 had gone into the same
    // transaction.
    const long long records = group + 4;
    std::string text = "a\n";
    for (long long i = 1; i <= records; ++i)
        text += std::to_string(i) + "\n";
    WalkToPage4(WriteSource(QStringLiteral("a.csv"), text), Table);
    SetBoxes(false, false);
    Db->Exec("create function " + Table + "_end() returns trigger language plpgsql as $$ begin "
        + "if new.a = '" + std::to_string(group + 3)
        + "' then perform pg_terminate_backend(pg_backend_pid()); end if; return new; end $$");
    Db->Exec("create trigger " + Table + "_end before insert on " + Table
        + " for each row execute function " + Table + "_end()");
    Dialogs.Shown.clear();
    Click("BitBtn7");
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    // The whole second group is undone, so the first record not stored is group + 1, and the
    // header puts it on line group + 2: 101 and 102 for a group of 100.
    EXPECT_TRUE(shown[0].Text.startsWith(
        QStringLiteral("La connessione al server si è interrotta inviando il record %1 (riga %2 "
                       "del file):")
            .arg(group + 1)
            .arg(group + 2)))
        << shown[0].Text.toStdString();
    EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("la connessione sarà riaperta")));
    EXPECT_EQ(Status(), QStringLiteral("Interrotto: importati %1 su %2").arg(group).arg(records));
    EXPECT_FALSE(Form->DbConnection1.Connected());

    // Removed before going on, or the same record would end the backend again. The trigger goes
    // first because it depends on the function.
    Db->Exec("drop trigger " + Table + "_end on " + Table);
    Db->Exec("drop function " + Table + "_end()");
    // "Importa" would send the stored records again: it asks first.
    Dialogs.Answers.push_back(false);
    // With the question refused, nothing may be sent: the table still holds the first group once.
    Click("BitBtn7");
    const auto asked = Dialogs.Take();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].Kind, TShownDialog::Confirm);
    EXPECT_TRUE(asked[0].Text.contains(QStringLiteral("già %1 record di questo file").arg(group)));
    EXPECT_EQ(Values(), Numbers(group));

    Click("BitBtn11");
    EXPECT_EQ(Dialogs.TakeTexts(), std::vector<QString> { QStringLiteral("Import terminato.") });
    EXPECT_EQ(Values(), Numbers(records));
    // Counts the whole file, not just the records of the resumed run.
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->value(), records);
}

TEST_F(ResponsivenessOnPostgreSQL, AFailureAfterEsciIsShownAndTheProgramStaysToGoOn)
{
    WalkToPage4(WriteSource(QStringLiteral("a.csv"), "a\n1\n2\nno\n4\n"), Table);
    SetBoxes(false, false);
    Dialogs.Shown.clear();
    bool closed = false;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        // Waits for the status of a running import, then closes the window once; the flag is set
        // before close(), so a tick served during it cannot close again.
        if (!closed && Status().startsWith(QStringLiteral("Importati"))) {
            closed = true;
            Form->close();
        }
    });
    // Started from inside exec(), so that a quit caused by closing the window would end the loop.
    QTimer::singleShot(0, Form.get(), [&] {
        poke.start(0);
        Click("BitBtn7");
        poke.stop();
        // Gives such a quit 300 ms to come first, in which case exec() would not return 42.
        QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(42); });
    });
    EXPECT_EQ(QApplication::exec(), 42) << "the program did not end on the failed run";
    EXPECT_TRUE(closed);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].Text.startsWith(QStringLiteral("Il server ha rifiutato il record 3")));
    EXPECT_EQ(Find<QPushButton>("BitBtn11")->text(), QStringLiteral("Riprendi dal record 3"));
}

} // namespace
