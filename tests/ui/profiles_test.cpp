// The profile editor of page 1: applying profiles, new and deleted rows, the connection test,
// and how the profile file keeps passwords and edits.

#include "profiles/password_codec.h"
#include "profiles/text.h"
#include "ui/db_grid.h"
#include "ui/db_navigator.h"
#include "ui_test_support.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <unistd.h>

namespace {

// Works the profile page through its grid, navigator, edits and combo box, then looks at the
// record in Form->dbsrv, the settings in Form->DbConnection1 and the recorded dialogs. Profiles go
// from servers.csv into the data set, and the current row is applied to the connection when the
// row changes or an edit is posted or cancelled. What is typed waits in its edit until the focus
// leaves or the row is posted, and the file is written when the window closes. Tests of saving
// therefore close the window, read the file or start again, and compare. The last group needs a
// PostgreSQL server.
const QString Instructions = QStringLiteral(
    "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.");

// The helpers look their widget up at each call, so they go on working after CloseWindow and
// StartWindow. A widget pointer that a test keeps for itself is good only until the window closes.
class Profiles : public TWindowTest {
protected:
    // For tests whose start must show no dialog; one that expects a question at the start calls
    // StartWithProfiles itself. Shown[0] in the failure text is read only when the assertion
    // fails, and then the list is not empty. A failed ASSERT leaves this helper, not the test that
    // called it.
    void StartWith(const std::vector<std::string>& lines)
    {
        StartWithProfiles(lines);
        ASSERT_TRUE(Dialogs.Shown.empty()) << Dialogs.Shown[0].Text.toStdString();
    }
    TDBGrid* Grid() const { return Find<TDBGrid>("DBGrid2"); }
    QToolButton* NavButton(TDBNavigator::TButton which) const
    {
        return Find<TDBNavigator>("DBNavigator1")->Button(which);
    }
    // visualRect gives coordinates of the viewport, and an item view takes its mouse events there,
    // so the click goes to the viewport and not to the grid.
    void ClickRow(int row)
    {
        const QRect cell = Grid()->visualRect(Grid()->model()->index(row, 0));
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Replaces the whole text, because everything is selected first. The focus stays in the edit,
    // so the record does not have the new text yet; taking the focus also makes the edit left
    // behind store its own.
    void Type(const char* edit, const QString& text)
    {
        auto* line = Find<QLineEdit>(edit);
        line->setFocus();
        line->selectAll();
        // Typed as the keyboard would, non-ASCII letters included.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    TDbConnection& Connection() const { return Form->DbConnection1; }
};

TEST_F(Profiles, SelectingARowAppliesItsProfile)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql"),
        ProfileLine("Due", "h2", "2222", "u2", "p2", "d2", "mssql") });
    // Rows count from 0, so this is "Due". The mouse here, the navigator and the Down key below
    // must each apply the row they reach.
    ClickRow(1);
    EXPECT_EQ(Form->dbsrv.CurrentRow(), 1);
    EXPECT_EQ(Connection().HostName(), "h2");
    EXPECT_EQ(Connection().Port(), 2222);
    EXPECT_EQ(Connection().User(), "u2");
    EXPECT_EQ(Connection().Password(), "p2");
    EXPECT_EQ(Connection().Database(), "d2");
    EXPECT_EQ(Connection().Protocol(), "mssql");
    EXPECT_EQ(Find<QLineEdit>("DBEdit1")->text(), QStringLiteral("Due"));
    // "Due" is the last of two rows, so there is nothing to go forward to; back on the first row
    // nbPrior is the one disabled.
    EXPECT_FALSE(NavButton(TDBNavigator::nbNext)->isEnabled());
    EXPECT_TRUE(NavButton(TDBNavigator::nbFirst)->isEnabled());

    NavButton(TDBNavigator::nbFirst)->click();
    EXPECT_EQ(Connection().HostName(), "h1");
    EXPECT_FALSE(NavButton(TDBNavigator::nbPrior)->isEnabled());
    QTest::keyClick(Grid(), Qt::Key_Down);
    EXPECT_EQ(Connection().HostName(), "h2");
}

TEST_F(Profiles, AnInvalidPortStopsTheApplicationAfterTheDatabase)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql"),
        ProfileLine("Due", "h2", "x9", "u2", "p2", "d2", "mssql") });
    ClickRow(1);
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    // The text of the conversion error is followed by the fixed instructions, whose line breaks
    // are bare carriage returns.
    EXPECT_EQ(
        Dialogs.Shown[0].Text, QStringLiteral("\"x9\" is an invalid integer.") + Instructions);
    // The settings are applied in order, and the port's error ends the work halfway: the database
    // is already that of "Due", while port and protocol are still those of "Uno". The move to the
    // row itself stands.
    EXPECT_EQ(Connection().Database(), "d2");
    EXPECT_EQ(Connection().Port(), 1111);
    EXPECT_EQ(Connection().Protocol(), "postgresql");
    EXPECT_EQ(Form->dbsrv.CurrentRow(), 1);
}

TEST_F(Profiles, ANewRowGetsPortZeroAndTheFocusGoesToTheDescription)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql") });
    Grid()->setFocus();
    QTest::keyClick(Grid(), Qt::Key_Insert);
    EXPECT_EQ(Form->dbsrv.State(), TDataSetState::dsInsert);
    // The port is filled in by the program as soon as the row exists. That already counts as a
    // change to the row, which matters when the grid loses the focus.
    EXPECT_EQ(Find<QLineEdit>("DBEdit3")->text(), QStringLiteral("0"));
    EXPECT_EQ(QApplication::focusWidget(), Find("DBEdit1"));
    // The blank row is applied: nothing but port 0 and the most common type.
    EXPECT_EQ(Connection().HostName(), "");
    EXPECT_EQ(Connection().Port(), 0);
    EXPECT_EQ(Connection().Protocol(), "postgresql");
    EXPECT_EQ(Find<QComboBox>("DBComboBox1")->currentText(), QStringLiteral("postgresql"));
    // The new row was changed (its port), so leaving the grid keeps it.
    EXPECT_EQ(Form->dbsrv.State(), TDataSetState::dsInsert);

    // Tested with the type taken away.
    Form->dbsrv.FieldByName("dbtype").SetAsString("");
    // Filled in so that its clearing can be seen: a failed connection test empties this edit, a
    // successful one leaves it alone.
    Find<QLineEdit>("Edit1")->setText(QStringLiteral("clienti"));
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(Dialogs.Shown[0].Icon, TMessageKind::Error);
    EXPECT_EQ(Dialogs.Shown[0].Text,
        QStringLiteral("A database error has occurred. Technical error message: "
                       "Requested database driver was not found"));
    EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), QString());
}

TEST_F(Profiles, CancellingANewRowAppliesTheCurrentProfileAgain)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql") });
    NavButton(TDBNavigator::nbInsert)->click();
    // The inserted blank row has already replaced the settings, so cancelling has to apply the row
    // that becomes current again; otherwise the connection would keep the blank host and port 0.
    EXPECT_EQ(Connection().HostName(), "");
    NavButton(TDBNavigator::nbCancel)->click();
    EXPECT_EQ(Form->dbsrv.RecordCount(), 1);
    EXPECT_EQ(Connection().HostName(), "h1");
    EXPECT_EQ(Connection().Port(), 1111);
    EXPECT_EQ(Connection().Protocol(), "postgresql");
    EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(Profiles, PostingAnEditedRowAppliesItAgain)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql") });
    Type("DBEdit2", QStringLiteral("nuovo.example"));
    EXPECT_EQ(Form->dbsrv.State(), TDataSetState::dsEdit);
    // Typing puts the data set in edit state but leaves the connection alone until the row is
    // posted.
    EXPECT_EQ(Connection().HostName(), "h1");
    // click() does not move the focus, so the typed text is still waiting in DBEdit2. Posting has
    // to collect it first, or the old host would be posted and applied.
    NavButton(TDBNavigator::nbPost)->click();
    EXPECT_EQ(Form->dbsrv.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Connection().HostName(), "nuovo.example");
}

TEST_F(Profiles, ARowAppendedByDownKeepsItsPortWhenTheGridLosesTheFocus)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql") });
    Grid()->setFocus();
    // Down on the last row appends a row, which gets its port at once.
    QTest::keyClick(Grid(), Qt::Key_Down);
    ASSERT_EQ(Form->dbsrv.State(), TDataSetState::dsInsert);
    // RowCount includes the row still being inserted: 2 now, and 1 again after the cancel.
    EXPECT_EQ(Form->dbsrv.RowCount(), 2);
    Find("BitBtn8")->setFocus();
    EXPECT_EQ(Form->dbsrv.State(), TDataSetState::dsInsert) << "the port was set: kept";
    NavButton(TDBNavigator::nbCancel)->click();
    EXPECT_EQ(Form->dbsrv.RowCount(), 1);
}

TEST_F(Profiles, DeletingTheLastRowAppliesTheEmptyTableAndFailsOnThePort)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql") });
    // Answers are used up in order, and this one refuses the deletion. The later deletion finds no
    // answer queued and goes ahead, so there the question counts as accepted.
    Dialogs.Answers = { false };
    NavButton(TDBNavigator::nbDelete)->click();
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::Confirm);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Confirmation"));
    EXPECT_EQ(Dialogs.Shown[0].Text, QStringLiteral("Delete record?"));
    EXPECT_EQ(Form->dbsrv.RecordCount(), 1);
    Dialogs.Shown.clear();

    Grid()->setFocus();
    QTest::keyClick(Grid(), Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(Dialogs.Shown.size(), 2u);
    EXPECT_EQ(Dialogs.Shown[0].Text, QStringLiteral("Delete record?"));
    EXPECT_EQ(Dialogs.Shown[1].Kind, TShownDialog::ErrorBox);
    // With no row left every field reads as empty. Host and database are applied as empty, then
    // the empty port fails to convert and the connection keeps 1111.
    EXPECT_EQ(Dialogs.Shown[1].Text, QStringLiteral("\"\" is an invalid integer.") + Instructions);
    EXPECT_EQ(Form->dbsrv.RecordCount(), 0);
    EXPECT_EQ(Connection().HostName(), "");
    EXPECT_EQ(Connection().Database(), "");
    EXPECT_EQ(Connection().Port(), 1111);
    EXPECT_FALSE(NavButton(TDBNavigator::nbDelete)->isEnabled());
}

TEST_F(Profiles, EditsTypeEscapeAndStoreOnFocusLoss)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "bogus") });
    auto* host = Find<QLineEdit>("DBEdit2");
    EXPECT_EQ(host->maxLength(), Form->dbsrv.FieldByName("host").Size());
    // An unknown protocol shows as no choice but stays in the record and is applied.
    EXPECT_EQ(Find<QComboBox>("DBComboBox1")->currentIndex(), -1);
    EXPECT_EQ(Connection().Protocol(), "bogus");

    Type("DBEdit2", QStringLiteral("altro"));
    EXPECT_EQ(Form->dbsrv.State(), TDataSetState::dsEdit);
    // The typed text is still in the edit alone, which is what lets Escape bring back "h1" from
    // the record.
    EXPECT_EQ(Form->dbsrv.FieldByName("host").AsString(), "h1");
    QTest::keyClick(host, Qt::Key_Escape);
    EXPECT_EQ(host->text(), QStringLiteral("h1"));
    // Escape also selects the restored text. The keys sent next replace it, so the record gets
    // "terzo" and not "h1terzo".
    EXPECT_EQ(host->selectedText(), QStringLiteral("h1"));

    QTest::keyClicks(host, QStringLiteral("terzo"));
    Find("DBEdit3")->setFocus();
    EXPECT_EQ(Form->dbsrv.FieldByName("host").AsString(), "terzo");

    auto* type = Find<QComboBox>("DBComboBox1");
    type->setFocus();
    // The combo box stores its choice at once, without losing the focus. Had the key done nothing,
    // the comparison would fail, with no current text against "bogus" in the record.
    QTest::keyClick(type, Qt::Key_Down);
    EXPECT_EQ(Form->dbsrv.FieldByName("dbtype").AsString(), type->currentText().toStdString());
}

TEST_F(Profiles, EditsSurviveARestartAndARowBeingEditedIsPostedAtTheEnd)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql"),
        ProfileLine("Due", "h2", "2222", "u2", "p2", "d2", "mssql") });
    Type("DBEdit1", QStringLiteral("Primo"));
    // Leaving the first row posts its edit, so just the second row is still open when the window
    // closes.
    ClickRow(1);
    Type("DBEdit6", QStringLiteral("contabilità"));
    // The program ends while the second row is still being edited (focus still in the edit).
    CloseWindow();

    StartWindow();
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_EQ(Form->dbsrv.FieldByName("descr").AsString(), "Primo");
    Form->dbsrv.Next();
    // The field gives UTF-8 bytes, and the accented letter typed above is the pair C3 A0.
    EXPECT_EQ(Form->dbsrv.FieldByName("database").AsString(), "contabilit\xC3\xA0");
    EXPECT_EQ(Form->dbsrv.FieldByName("pass").AsString(), "p2");
}

TEST_F(Profiles, PasswordsNeverReachTheFileInTheClear)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "chiaro-1", "d1", "postgresql") });
    EXPECT_EQ(Connection().Password(), "chiaro-1");
    // Nothing was edited, yet closing writes the file, because a password read in the clear has to
    // be sealed.
    CloseWindow();
    std::string file = ReadProfiles();
    EXPECT_EQ(file.find("chiaro-1"), std::string::npos) << file;
    EXPECT_NE(file.find(std::string(TPasswordCodec::Prefix)), std::string::npos);

    StartWindow();
    EXPECT_EQ(Connection().Password(), "chiaro-1");
    // The comma and the quotes are characters that a comma-separated line would have to quote, so
    // this also checks that they survive sealing and reading. The file is searched for "segreta"
    // alone, which would show up however the quotes were written.
    Type("DBEdit5", QStringLiteral("nuova, \"segreta\""));
    Find("DBEdit1")->setFocus();
    CloseWindow();
    file = ReadProfiles();
    EXPECT_EQ(file.find("segreta"), std::string::npos) << file;
    StartWindow();
    EXPECT_EQ(Connection().Password(), "nuova, \"segreta\"");
}

TEST_F(Profiles, APasswordSealedForSomeoneElseIsKeptAndTheTestSaysSo)
{
    const std::string sealed = SealedWithAnotherKey("altrui");
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", sealed, "d1", "postgresql"),
        ProfileLine("Due", "h2", "2222", "u2", "mio", "d2", "postgresql") });
    Find<QLineEdit>("Edit1")->setText(QStringLiteral("t"));
    // The sealed value cannot be opened, so the test stops with a request to type the password
    // again and no connection is made.
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Error"));
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(QStringLiteral("Digitare di nuovo la password")))
        << Dialogs.Shown[0].Text.toStdString();
    EXPECT_FALSE(Connection().Connected());
    // Another row's change makes the file be written; the sealed value goes back unchanged.
    ClickRow(1);
    Type("DBEdit1", QStringLiteral("Secondo"));
    ClickRow(0);
    CloseWindow();
    // Sealing uses a fresh nonce, so a value sealed again would read differently. Finding the very
    // same text shows that it was passed through as stored.
    EXPECT_NE(ReadProfiles().find(sealed), std::string::npos);
}

TEST_F(Profiles, AnUnusableKeyIsReportedOnceAndEverythingButNewPasswordsIsSaved)
{
    const THomeFolder home;
    const QString keyPath = TPasswordCodec::UserKeyPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keyPath).path()));
    // An empty file cannot hold the key, which takes 32 bytes, so the key exists but is of no use.
    WriteBytes(keyPath, "");
    QFile key(keyPath);
    // The file must be open for setFileTime to work, hence the opening here and the close after
    // the time is set.
    ASSERT_TRUE(key.open(QIODevice::ReadWrite));
    key.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    key.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    key.close();
    const std::string sealed = SealedWithAnotherKey("altrui");
    // Queued before the start, because the question comes while the window is being opened.
    // StartWith would not do here, as it accepts no dialog.
    Dialogs.Answers = { false }; // go on without a key
    StartWithProfiles({ ProfileLine("Uno", "h1", "1111", "u1", sealed, "d1", "postgresql"),
        ProfileLine("Due", "h2", "2222", "u2", "", "d2", "postgresql") });
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::Confirm);
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(QLatin1Char('"') + keyPath + QLatin1Char('"')))
        << Dialogs.Shown[0].Text.toStdString();
    Dialogs.Shown.clear();

    // Moving between the profiles asks nothing more; the test names the key's problem.
    for (int i = 0; i < 4; ++i)
        ClickRow((i + 1) % 2);
    // The loop clicks rows 1, 0, 1, 0 and so ends on "Uno", whose sealed password needs the key.
    // The test therefore fails on the key before it connects.
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Error"));
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(keyPath)) << Dialogs.Shown[0].Text.toStdString();
    EXPECT_FALSE(Connection().Connected());
    Dialogs.Shown.clear();

    // A new password cannot be stored protected: it is not stored, the rest of the row is.
    ClickRow(1);
    Type("DBEdit1", QStringLiteral("Secondo"));
    Type("DBEdit5", QStringLiteral("nuova-segreta"));
    // This posts the row with a password that cannot be sealed. The edit of the database after it
    // opens the row a second time, so both a posted row and one still being edited go through the
    // save without their password.
    NavButton(TDBNavigator::nbPost)->click();
    Type("DBEdit6", QStringLiteral("d2bis"));
    CloseWindow();
    EXPECT_TRUE(Dialogs.Shown.empty()) << Dialogs.Shown[0].Text.toStdString();
    const std::string file = ReadProfiles();
    EXPECT_EQ(file.find("nuova-segreta"), std::string::npos) << file;
    // The password's place between "u2" and "d2bis" is empty, as it was in the file at the start,
    // while the new description and database are there.
    EXPECT_NE(file.find("Secondo,h2,2222,u2,,d2bis,postgresql"), std::string::npos) << file;
    EXPECT_NE(file.find(sealed), std::string::npos) << file;

    // The next start sets the key aside and makes a new one: the old password must be typed
    // again, and new ones are kept.
    Dialogs.Answers = { true };
    StartWindow();
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::Confirm);
    // The bad key is moved to a second name and not deleted, and a full key of 32 bytes takes its
    // place.
    EXPECT_TRUE(QFileInfo::exists(keyPath + QStringLiteral(".guasto")));
    EXPECT_EQ(QFile(keyPath).size(), 32);
    Dialogs.Shown.clear();
    // The new key cannot open what another one sealed, so the first profile still asks for its
    // password, now without naming the key file as the cause.
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(QStringLiteral("Digitare di nuovo la password")))
        << Dialogs.Shown[0].Text.toStdString();
    Type("DBEdit5", QStringLiteral("di-nuovo"));
    CloseWindow();
    EXPECT_EQ(ReadProfiles().find("di-nuovo"), std::string::npos);
    StartWindow();
    // The password was typed and the window closed with the focus still in the edit. Reading it
    // back after a restart shows that it was stored and that the new key is used again.
    EXPECT_EQ(Connection().Password(), "di-nuovo");
}

TEST_F(Profiles, ANewRowLeftBlankIsNotSavedAtTheEnd)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql") });
    NavButton(TDBNavigator::nbInsert)->click();
    ASSERT_EQ(Form->dbsrv.State(), TDataSetState::dsInsert);
    CloseWindow();
    // Fields are written in the order description, host, port. A blank row would start with two
    // empty fields and the port's 0, which is the text searched for. The port filled in by the
    // program is thus not enough to have the row saved.
    EXPECT_EQ(ReadProfiles().find(",,0"), std::string::npos) << ReadProfiles();
    StartWindow();
    EXPECT_EQ(Form->dbsrv.RecordCount(), 1);
    EXPECT_EQ(Form->dbsrv.FieldByName("descr").AsString(), "Uno");
    CloseWindow();

    // A new row with something typed in it is kept.
    StartWindow();
    NavButton(TDBNavigator::nbInsert)->click();
    Type("DBEdit2", QStringLiteral("nuovo.example"));
    CloseWindow();
    StartWindow();
    EXPECT_EQ(Form->dbsrv.RecordCount(), 2);
    // Insert places the row before the current one, so after the restart the new profile comes
    // first and is the current record. Its port is still the 0 it was given.
    EXPECT_EQ(Form->dbsrv.FieldByName("host").AsString(), "nuovo.example");
    EXPECT_EQ(Form->dbsrv.FieldByName("port").AsString(), "0");
}

// The installed program's first start: servers.csv holds only its line of column names.
TEST_F(Profiles, ANewUsersFirstProfileTakesWhatIsTypedAndThePortReplacesItsZero)
{
    // With no profile lines the file has just its header, so the first insert works on an empty
    // table.
    StartWith({});
    NavButton(TDBNavigator::nbInsert)->click();
    // This path has 73 characters and the password below 200, and the fields must hold both whole.
    // The sealed form of the password has to fit in the file's line as well.
    const QString socketFolder = QStringLiteral("/home/utente-con-un-nome-lungo/.local/share/"
                                                "rowferry/postgres/15/main/run");
    const QString password = QString(200, QLatin1Char('k'));
    Type("DBEdit1", QStringLiteral("Locale"));
    Type("DBEdit2", socketFolder);
    Type("DBEdit5", password);
    // A click in the port's edit, after its "0", then the port.
    auto* port = Find<QLineEdit>("DBEdit3");
    // The click lands 4 pixels from the right end, past the "0". Pending events run before the
    // keys are sent, so whatever the click sets off is done by then.
    QTest::mouseClick(port, Qt::LeftButton, {}, QPoint(port->width() - 4, port->height() / 2));
    QCoreApplication::processEvents();
    QTest::keyClicks(port, QStringLiteral("5432"));
    Find("DBEdit4")->setFocus();
    CloseWindow();

    StartWindow();
    ASSERT_EQ(Form->dbsrv.RecordCount(), 1);
    EXPECT_EQ(Form->dbsrv.FieldByName("host").AsString(), ToBytes(socketFolder));
    // Compared as text on purpose: a zero left in front would give "05432", which as a number is
    // still 5432 and would pass the check of the connection's port.
    EXPECT_EQ(Form->dbsrv.FieldByName("port").AsString(), "5432");
    EXPECT_EQ(Connection().HostName(), ToBytes(socketFolder));
    EXPECT_EQ(Connection().Port(), 5432);
    EXPECT_EQ(Connection().Password(), ToBytes(password));
}

// The limit is in bytes, while a line edit counts UTF-16 units, so a text can fit the edit and
// still be too long for the column. In the last case size - 3 letters leave three bytes free, the
// four-byte character does not fit, and it is dropped whole with the letters kept.
TEST_F(Profiles, EditsHoldAtMostTheColumnsBytesCutBeforeAWholeCharacter)
{
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql") });
    const int size = Form->dbsrv.FieldByName("descr").Size();
    auto* descr = Find<QLineEdit>("DBEdit1");
    // insert() puts the text in at one go, as a paste does, in place of the selection. Moving the
    // focus away stores it, and the stored bytes are returned.
    const auto paste = [&](const QString& text) {
        descr->setFocus();
        descr->selectAll();
        descr->insert(text);
        Find("DBEdit2")->setFocus();
        return Form->dbsrv.FieldByName("descr").AsString();
    };
    const QString e = QString(QChar(0xE8)); // two bytes in UTF-8
    // size letters of two bytes each are twice what fits. With a size of 41, for example, 20
    // letters remain, which take 40 bytes and leave one free for the "x" typed next; with an even
    // size no byte is free and the "x" is refused.
    EXPECT_EQ(paste(QString(size, QChar(0xE8))), ToBytes(e.repeated(size / 2)));
    // At the limit a letter more goes in only when its byte is still free.
    descr->setFocus();
    descr->end(false);
    QTest::keyClicks(descr, QStringLiteral("x"));
    Find("DBEdit2")->setFocus();
    EXPECT_EQ(Form->dbsrv.FieldByName("descr").AsString(),
        ToBytes(e.repeated(size / 2) + (size % 2 ? QStringLiteral("x") : QString())));
    // A character outside the basic plane (four bytes, two UTF-16 units) is never split.
    EXPECT_EQ(paste(QString(size - 3, QLatin1Char('a')) + QString::fromUtf8("\U0001F600")),
        std::string(std::size_t(size - 3), 'a'));
}

// Another program (or a text editor, or the program started again) changes servers.csv while the
// window is open: at the end both sides' changes are in the file, and a profile changed on both
// sides is asked about, in Italian.
TEST_F(Profiles, TheFileChangedOnDiskMeanwhileKeepsBothSidesChanges)
{
    // What was read at the start is the common base for both sides. Each of the four profiles
    // stands for one case: changed in the window, changed in the file, changed in both, and added
    // to the file.
    StartWith({ ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql"),
        ProfileLine("Due", "h2", "2222", "u2", "p2", "d2", "postgresql"),
        ProfileLine("Tre", "h3", "3333", "u3", "p3", "d3", "mssql") });
    Type("DBEdit2", QStringLiteral("h1-finestra"));
    ClickRow(2);
    Type("DBEdit6", QStringLiteral("d3-finestra"));
    // Leaving row 2 posts the change to "Tre", so no row is being edited when the file is
    // replaced.
    ClickRow(0);
    WriteProfiles(std::string(ProfileHeader)
        + ProfileLine("Uno", "h1", "1111", "u1", "p1", "d1", "postgresql")
        + ProfileLine("Due", "h2-file", "2222", "u2", "p2", "d2", "postgresql")
        + ProfileLine("Tre", "h3", "3333", "u3", "p3", "d3-file", "mssql")
        + ProfileLine("Quattro", "h4", "4444", "u4", "p4", "d4", "postgresql"));
    // One answer is enough, because "Tre" is the one profile changed on both sides; the others are
    // merged without a question.
    Dialogs.Answers = { false }; // "Tre": the file's version
    CloseWindow();

    const std::vector<TShownDialog> shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TShownDialog::Confirm);
    EXPECT_TRUE(shown[0].Text.startsWith(
        QStringLiteral("Il profilo \"Tre\" è stato cambiato sia in questa finestra sia nel file")))
        << shown[0].Text.toStdString();
    const std::string file = ReadProfiles();
    EXPECT_EQ(file.find(",p4,"), std::string::npos) << file; // sealed, as every write
    StartWindow();
    std::vector<std::string> rows;
    for (Form->dbsrv.First(); !Form->dbsrv.Eof(); Form->dbsrv.Next())
        rows.push_back(Form->dbsrv.FieldByName("descr").AsString() + " "
            + Form->dbsrv.FieldByName("host").AsString() + " "
            + Form->dbsrv.FieldByName("database").AsString() + " "
            + Form->dbsrv.FieldByName("pass").AsString());
    // "Uno" has the window's host, "Due" the file's host and "Tre" the file's database, and the
    // added "Quattro" comes last. The passwords open again, though the file written from outside
    // had them in the clear.
    EXPECT_EQ(rows,
        (std::vector<std::string> { "Uno h1-finestra d1 p1", "Due h2-file d2 p2",
            "Tre h3 d3-file p3", "Quattro h4 d4 p4" }));
    CloseWindow();

    // Unchanged on disk since read: written as before, nothing asked.
    StartWindow();
    Type("DBEdit2", QStringLiteral("h1-ancora"));
    ClickRow(1);
    CloseWindow();
    EXPECT_TRUE(Dialogs.Take().empty());
    StartWindow();
    EXPECT_EQ(Form->dbsrv.RecordCount(), 4);
    EXPECT_EQ(Form->dbsrv.FieldByName("host").AsString(), "h1-ancora");
}

class ProfilesOnPostgreSQL : public Profiles {
protected:
    // A skip in SetUp keeps the test's body from running, so the bodies can dereference PgServer()
    // without checking that there is a server.
    void SetUp() override { SKIP_WITHOUT_POSTGRESQL(); }
};

TEST_F(ProfilesOnPostgreSQL, TestConnessioneConnectsOrShowsTheServersError)
{
    const TPgServer server = *PgServer();
    TPgServer missing = server;
    // The process number gives each run its own name, for a database that is not expected to exist
    // on the server.
    missing.Database = "rowferry_missing_" + std::to_string(getpid());
    StartWith({ server.Profile("Buono"), missing.Profile("Cattivo") });
    Find<QLineEdit>("Edit1")->setText(QStringLiteral("clienti"));

    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::Message);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Test"));
    EXPECT_EQ(Dialogs.Shown[0].Text, QStringLiteral("Connessione riuscita "));
    EXPECT_EQ(Dialogs.Shown[0].Icon, TMessageKind::Information);
    EXPECT_TRUE(Connection().Connected());
    EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), QStringLiteral("clienti"));
    Dialogs.Shown.clear();

    // Another row closes the connection before anything else.
    ClickRow(1);
    // The connection made for "Buono" must not outlive its row, or the next test could succeed on
    // the wrong database.
    EXPECT_FALSE(Connection().Connected());
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(Dialogs.Shown[0].Icon, TMessageKind::Error);
    // What it means first, in Italian, then the server's words.
    EXPECT_TRUE(Dialogs.Shown[0].Text.startsWith(
        QStringLiteral("Connessione non riuscita: il database \"%1\" non esiste sul server")
            .arg(QString::fromStdString(missing.Database))))
        << Dialogs.Shown[0].Text.toStdString();
    // The server's own words come after an empty line, so the plain explanation stays at the top
    // and the technical text is still there to be quoted.
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(
        QStringLiteral("\n\nA database error has occurred. Technical error message: SQL Error: ")))
        << Dialogs.Shown[0].Text.toStdString();
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(QString::fromStdString(missing.Database)));
    EXPECT_FALSE(Connection().Connected());
    EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), QString());
}

TEST_F(ProfilesOnPostgreSQL, AHandWrittenClearPasswordConnectsAndIsSealedAtTheEnd)
{
    TPgServer server = *PgServer();
    // A server that asks for no password would leave the field empty, and then there would be
    // nothing to seal. A made-up one is used, which such a server ignores.
    if (server.Password.empty())
        server.Password = "any-password-the-server-ignores";
    StartWith({ server.Profile("Chiaro") });
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Test"));
    CloseWindow();
    // The commas make the search match a whole field, so a short password that also occurs inside
    // another value does not fail the test.
    EXPECT_EQ(ReadProfiles().find("," + server.Password + ","), std::string::npos);

    StartWindow();
    Dialogs.Shown.clear();
    // The file now has just the sealed form, so this second success shows that it opens to the
    // password the server accepts.
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Test"));
}

TEST_F(ProfilesOnPostgreSQL, TestingWhileEditingUsesTheValuesOnScreenWithoutPosting)
{
    const TPgServer server = *PgServer();
    TPgServer wrong = server;
    wrong.Database = "rowferry_missing_" + std::to_string(getpid());
    StartWith({ wrong.Profile("Da correggere") });
    Type("DBEdit6", QString::fromStdString(server.Database));
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Test"));
    // The typed database was used for the connection, as the success shows, but the row is still
    // in edit state, so the user can go on or cancel the change.
    EXPECT_EQ(Form->dbsrv.State(), TDataSetState::dsEdit);
}

} // namespace
