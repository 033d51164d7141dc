// The SQL Server road through the window, against the TDS test server that the real FreeTDS
// talks to: the connection test, and the exact statements of an import.

#include "profiles/password_codec.h"
#include "tests/db/tds_test_server.h"
#include "wizard_support.h"

#include <QTableWidget>

namespace {

// Drives the import window against a TDS server owned by the fixture and checks both ends: the
// dialogs, status and grid the user sees, and the logins, batches and committed statements the
// server recorded. Set-up starts the server, then builds the window on a profile that points at
// it. A test scripts any answers or refusals, walks the pages by clicking buttons, clears the
// recorded dialogs, and clicks the button under test. The batch helper drops the leading set-up
// queries, so tests that check those queries read the server's raw list instead.
class SqlServer : public TWizardTest {
protected:
    void SetUp() override
    {
        // The server starts first because its host name goes into the profile line.
        Server.start();
        // The password holds a comma and double quotes, the characters that CSV quoting must
        // protect, so a login with the exact text proves the profile file round trip.
        StartWithProfiles({ ProfileLine("Server SQL", Server.host_name(), "0", "sa",
            "S3greto, \"vero\"", "vendite", "mssql") });
        ASSERT_TRUE(Dialogs.Shown.empty());
    }
    // The batches after the login's choice of database.
    std::vector<std::string> Batches() const
    {
        // Only the front is tested, in the order the batches arrive. A column query made later,
        // during the run itself, therefore stays in the list.
        std::vector<std::string> batches = Server.batches();
        if (!batches.empty() && batches.front() == "use [vendite]")
            batches.erase(batches.begin());
        // Page 3's "Avanti" reads the table's columns: the run's statements come after.
        if (!batches.empty() && batches.front().find("FROM syscolumns") != std::string::npos)
            batches.erase(batches.begin());
        return batches;
    }

    // GoogleTest builds a new fixture for each test, so recorded batches and scripted answers
    // don't carry over from one test to the next.
    TdsTestServer Server;
};

TEST_F(SqlServer, TestConnessioneLogsInWithTheProfile)
{
    SetTable("clienti");
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Test"));
    EXPECT_EQ(Dialogs.Shown[0].Text, QStringLiteral("Connessione riuscita "));
    ASSERT_EQ(Server.logins().size(), 1u);
    EXPECT_EQ(Server.logins()[0].user, "sa");
    EXPECT_EQ(Server.logins()[0].password, "S3greto, \"vero\"");
    // The raw list is compared, since choosing the database is itself the point here. Although a
    // table is set, the connection test sends nothing about it.
    EXPECT_EQ(Server.batches(), std::vector<std::string> { "use [vendite]" });
    // Without this, the count of one after the refused login would also include the success
    // message.
    Dialogs.Shown.clear();

    Server.refuse_login(true);
    Click("BitBtn8");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Error"));
    // The dialog opens with the readable explanation. The checks below find the general error text
    // and the server's own words further on in the same message.
    EXPECT_TRUE(Dialogs.Shown[0].Text.startsWith(
        QStringLiteral("Connessione non riuscita: password errata per l'utente \"sa\"")))
        << Dialogs.Shown[0].Text.toStdString();
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(
        QStringLiteral("A database error has occurred. Technical error message: ")));
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(QStringLiteral("Login failed for user 'sa'")))
        << Dialogs.Shown[0].Text.toStdString();
    EXPECT_TRUE(Find<QLineEdit>("Edit1")->text().isEmpty());
}

TEST_F(SqlServer, AnImportSendsTheDefinitionTheEmptyingAndOneInsertPerRecord)
{
    // The C++ literal puts one backslash in the file. In the SQL expected below, the apostrophe is
    // doubled and the backslash passes through unchanged.
    const QString source
        = WriteSource(QStringLiteral("clienti.csv"), "codice;nome\n1;Rossi\n2;D'Amico\\srl\n");
    FillPage3(source, "clienti", true, true);
    Click("BitBtn5");
    Dialogs.Shown.clear();
    Click("BitBtn7");
    ASSERT_EQ(Dialogs.Shown.size(), 1u) << Dialogs.Shown[0].Text.toStdString();
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Import"));
    EXPECT_EQ(Status(), QStringLiteral("Completato"));
    ASSERT_FALSE(Batches().empty());
    // No answer is scripted for this question here, and the run goes on to create the table. The
    // later tests script 1, which skips the creation, and 0, which stops the run.
    EXPECT_EQ(Batches().front(), "SELECT OBJECTPROPERTY(OBJECT_ID(N'clienti'), 'IsUserTable')\r\n");
    // Comparing the whole list fixes the order too: create, empty, then the records in file order.
    // A statement too many would also fail.
    EXPECT_EQ(Server.committed(),
        (std::vector<std::string> {
            "-- MSSQL\r\nCREATE TABLE clienti (\r\nidkey int IDENTITY(1,1),\r\ncodice "
            "varchar(13),\r\n"
            "nome varchar(13),\r\nPRIMARY KEY (idkey)\r\n)",
            "delete from clienti",
            "insert into clienti ( \r\ncodice,\r\nnome\r\n)\r\nvalues ( "
            "\r\n'1',\r\n'Rossi'\r\n)",
            "insert into clienti ( \r\ncodice,\r\nnome\r\n)\r\nvalues ( "
            "\r\n'2',\r\n'D''Amico\\srl'\r\n)",
        }));
}

// A Windows-1252 export reaches the server as characters: FreeTDS sends the UTF-8 the table
// converted the file to, and the server decodes it back to the same text.
TEST_F(SqlServer, AWindows1252ExportArrivesAsTheSameCharacters)
{
    // Byte E8 is è and 80 is € in Windows-1252. E8 followed by a space is not valid UTF-8, so the
    // file cannot pass as UTF-8 already.
    const QString source = WriteSource(QStringLiteral("excel.csv"), "nome\r\nCaff\xE8 \x80\r\n");
    Click("BitBtn1");
    ChooseSource(source);
    Click("BitBtn3");
    SetTable("clienti");
    // With both boxes off there is neither a create nor a delete, which leaves the insert as the
    // sole committed statement.
    SetBoxes(false, false);
    Click("BitBtn5");
    Dialogs.Shown.clear();
    Click("BitBtn7");
    EXPECT_EQ(Status(), QStringLiteral("Completato"));
    // E8 has become C3 A8, and 80 has become E2 82 AC.
    EXPECT_EQ(Server.committed(),
        std::vector<std::string> {
            "insert into clienti ( \r\nnome\r\n)\r\nvalues ( \r\n'Caff\xC3\xA8 \xE2\x82\xAC'\r\n)" });
}

// Page 3 through FreeTDS: the table's columns as syscolumns describes them, their types in the
// grid, and a value too long for its column named before anything is sent.
TEST_F(SqlServer, PageThreeReadsTheTableAndNamesWhatCannotGoIn)
{
    // Fields are split by tabs and rows by newlines. The length is in bytes, and nvarchar takes
    // two per character, so 6 is shown as nvarchar(3). The decimal takes its 12 and 2 from the two
    // fields after the length, not from its 9 bytes.
    Server.answer_scalar("FROM syscolumns",
        "idkey\tint\t4\t10\t0\t1\t1\ncodice\tnvarchar\t6\t0\t0\t0\t0\n"
        "importo\tdecimal\t9\t12\t2\t0\t0");
    const QString source
        = WriteSource(QStringLiteral("s.csv"), "codice;importo\nA1;1.234,56\nB2345;7\n");
    FillPage3(source, "dbo.listino", false, false);
    Dialogs.Shown.clear();
    // Queued before the click, this answers no to the question whether to continue, which keeps
    // the window on page 3.
    Dialogs.Answers.push_back(false);
    Click("BitBtn5");
    EXPECT_EQ(CurrentPage(), Page(3));
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Text,
        QStringLiteral("Alcuni valori del file non possono entrare così nella tabella "
                       "'dbo.listino':\nRiga 3 del file: il valore 'B2345' della colonna "
                       "\"codice\" è di 5 caratteri, la colonna ne contiene al massimo 3 "
                       "(nvarchar(3)).\nContinuare comunque?"));
    auto* grid = Find<QTableWidget>("StringGrid1");
    // Grid rows follow the file's columns, not the table's: row 0 is codice, although idkey comes
    // first in the catalog.
    EXPECT_EQ(grid->item(0, 2)->text(), QStringLiteral("nvarchar(3)"));
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("decimal(12,2)"));
    // Nothing but the catalog was asked.
    const std::vector<std::string> batches = Server.batches();
    // The raw list is needed here, because the helper would strip the very column query being
    // checked.
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_NE(batches[1].find("OBJECT_ID(N'dbo.listino')"), std::string::npos);
}

TEST_F(SqlServer, AnExistingTableIsNotCreatedAgainAndARefusedRecordStopsTheRun)
{
    // An answer of 1 means the name is a user table, so the creation asked for by the first box is
    // skipped.
    Server.answer_scalar_int("OBJECTPROPERTY", 1);
    // The quotes are part of the pattern, so it matches the third record's value as written in its
    // insert. 2627 is SQL Server's number for a duplicate key.
    Server.refuse_statement("'3'", 2627, "Violation of PRIMARY KEY constraint.");
    const QString source = WriteSource(QStringLiteral("q.csv"), "a\n1\n2\n3\n4\n");
    Click("BitBtn1");
    ChooseSource(source);
    Click("BitBtn3");
    SetTable("dbo.quattro");
    SetBoxes(true, false);
    Click("BitBtn5");
    Dialogs.Shown.clear();
    Click("BitBtn7");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::Message);
    EXPECT_TRUE(
        Dialogs.Shown[0].Text.contains(QStringLiteral("Violation of PRIMARY KEY constraint")))
        << Dialogs.Shown[0].Text.toStdString();
    const std::vector<std::string> batches = Batches();
    ASSERT_GE(batches.size(), 3u);
    EXPECT_EQ(batches[0], "SELECT OBJECTPROPERTY(OBJECT_ID(N'dbo.quattro'), 'IsUserTable')\r\n");
    // The existing table's columns, read from the catalog for their types.
    EXPECT_NE(batches[1].find("WHERE c.id = OBJECT_ID(N'dbo.quattro')"), std::string::npos);
    // Records accepted before the refusal stay committed, and the fourth is not sent after it. Two
    // entries, both inserts, also show that no table was created.
    const std::vector<std::string> stored = Server.committed();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0].find("'1'"), std::string::npos);
    EXPECT_NE(stored[1].find("'2'"), std::string::npos);
    EXPECT_EQ(Status(), QStringLiteral("Interrotto: importati 2 su 4"));
    // After a stopped run the pages and the button must work again, so that the user can correct
    // the problem and retry.
    EXPECT_TRUE(Enabled("PageControl1"));
    EXPECT_TRUE(Enabled("BitBtn7"));
}

TEST_F(SqlServer, ANameHeldByAnotherObjectIsReportedBeforeAnythingIsSent)
{
    // OBJECTPROPERTY gives 0 for an object that exists but is not a user table, such as a view.
    Server.answer_scalar_int("OBJECTPROPERTY", 0);
    const QString source = WriteSource(QStringLiteral("v.csv"), "a\n1\n");
    WalkToPage4(source, "dbo.vista");
    Dialogs.Shown.clear();
    Click("BitBtn7");
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Errore"));
    EXPECT_EQ(Dialogs.Shown[0].Icon, TMessageKind::Error);
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(QStringLiteral("'dbo.vista'")))
        << Dialogs.Shown[0].Text.toStdString();
    EXPECT_TRUE(Dialogs.Shown[0].Text.contains(QStringLiteral("non è una tabella")));
    EXPECT_EQ(Batches(),
        std::vector<std::string> {
            "SELECT OBJECTPROPERTY(OBJECT_ID(N'dbo.vista'), 'IsUserTable')\r\n" });
    EXPECT_NE(Status(), QStringLiteral("Completato"));
    EXPECT_TRUE(Enabled("PageControl1"));
    EXPECT_TRUE(Enabled("BitBtn7"));
}

// Replaces the parent's set-up without calling it, since that would start the window on a password
// that opens. Both profiles reach the same running server, so an empty login list comes from the
// password and not from a missing server.
class SqlServerWithASealedPassword : public SqlServer {
protected:
    void SetUp() override
    {
        Server.start();
        const std::string sealed = SealedWithAnotherKey("S3greto");
        // Sealed with another key, and a sealed value cut short.
        StartWithProfiles({ ProfileLine("Altra chiave", Server.host_name(), "0", "sa", sealed,
                                "vendite", "mssql"),
            ProfileLine("Troncata", Server.host_name(), "0", "sa",
                sealed.substr(0, sealed.size() / 2), "vendite", "mssql") });
        // Loading the profiles raises no dialog even though neither password can be opened. The
        // error appears when an import needs the password.
        ASSERT_TRUE(Dialogs.Shown.empty());
    }
};

TEST_F(SqlServerWithASealedPassword, ImportaNeverSendsAPasswordThatCannotBeOpened)
{
    const QString source = WriteSource(QStringLiteral("p.csv"), "a\n1\n");
    WalkToPage4(source, "clienti");
    for (int row = 0; row < 2; ++row) {
        // MoveBy takes an offset, so the current row is subtracted: going from row 0 to row 1 is a
        // move of 1, and staying put is 0.
        Form->dbsrv.MoveBy(row - Form->dbsrv.CurrentRow());
        Dialogs.Shown.clear();
        Click("BitBtn7");
        ASSERT_EQ(Dialogs.Shown.size(), 1u) << row;
        EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Errore"));
        EXPECT_TRUE(Dialogs.Shown[0].Text.contains(QStringLiteral("Digitare di nuovo la password")))
            << Dialogs.Shown[0].Text.toStdString();
        // The server's lists are not cleared between passes, so the second check covers both
        // profiles.
        EXPECT_TRUE(Server.logins().empty()) << row;
        EXPECT_TRUE(Server.batches().empty()) << row;
        EXPECT_TRUE(Enabled("BitBtn7"));
    }
}

} // namespace
