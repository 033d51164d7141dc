// Moving through the wizard: the page rules, the guards of pages 2 to 4, the source choice,
// "Nuovo", and the dialogs in the order the user meets them.

#include "wizard_support.h"

#include <QDir>

namespace {

// Drives the wizard through its widgets, found by object name, and checks the page it lands on,
// the widgets' state, the summary and the recorded dialogs. SetUp starts the window with one
// profile and writes a source of two records, whose path stays in Records; choosing it is left to
// each test. Dialogs gathers what is shown until Take, TakeTexts or a clear of Shown empties it,
// so a test empties it before it counts the next step's dialogs. Tabs are numbered from 0 and
// pages from 1: ClickTab(2) asks for Page(3). A refused move is checked by its message and by the
// page reached.
class Navigation : public TWizardTest {
protected:
    void SetUp() override
    {
        StartWithProfiles(
            { ProfileLine("Server prova", "h", "0", "u", "p", "vendite", "postgresql-8") });
        // Two lines follow the column names, which is where the record count and the bar's maximum
        // of 2 come from in the tests. The second name carries an apostrophe and one backslash
        // (the C++ literal doubles it).
        Records
            = WriteSource(QStringLiteral("clienti.csv"), "codice;nome\n1;Rossi\n2;D'Amico\\srl\n");
    }
    QString Records;
};

TEST_F(Navigation, ForwardAndBackWithTheButtons)
{
    Click("BitBtn1");
    EXPECT_EQ(CurrentPage(), Page(2));
    EXPECT_TRUE(Dialogs.Shown.empty());
    Click("BitBtn2");
    EXPECT_EQ(CurrentPage(), Page(1));
    Click("BitBtn1");
    ChooseSource(Records);
    // The file dialog is itself recorded, so a choice that goes well leaves exactly one entry.
    // ASSERT rather than EXPECT, because Shown[0] is read next.
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].Kind, TShownDialog::OpenFile);
    EXPECT_EQ(Dialogs.Shown[0].Caption, QStringLiteral("Open existing file"));
    Dialogs.Shown.clear();
    EXPECT_TRUE(Enabled("BitBtn3"));
    EXPECT_EQ(Find<QLabel>("Label12")->text(), Records);
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->maximum(), 2);
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->value(), 0);
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 2);

    Click("BitBtn3");
    EXPECT_EQ(CurrentPage(), Page(3));
    Click("BitBtn4");
    EXPECT_EQ(CurrentPage(), Page(2));
    Click("BitBtn3");
    // Both the table name and the boxes must be set before BitBtn5, since the move to page 4
    // composes the summary from them. With both boxes on, the creation and emptying lines stand
    // between the opening of the database and the copy.
    SetTable("clienti");
    SetBoxes(true, true);
    Click("BitBtn5");
    EXPECT_EQ(CurrentPage(), Page(4));
    EXPECT_TRUE(Dialogs.Shown.empty());
    EXPECT_FALSE(Enabled("BitBtn9"));
    EXPECT_EQ(MemoLines(),
        (QStringList { QStringLiteral("Connessione al server 'Server prova'"),
            QStringLiteral("Apertura del database 'vendite'"),
            QStringLiteral(
                "Creazione della tabella di destinazione 'clienti' nel caso non esista già"),
            QStringLiteral(
                "Svuotamento tabella destinazione 'clienti' se esiste già e contiene records"),
            QStringLiteral("Copia records dal file '") + Records
                + QStringLiteral("' alla tabella 'clienti'") }));
    // The statement is composed on the way to page 4, before anything is sent to a server. An
    // idkey column comes first, then one column for each name in the source. The longest values
    // have 1 character in codice and 11 in nome, yet both columns get varchar(13), so the width is
    // not each column's own longest value.
    EXPECT_EQ(Form->DbQuery1.SQL(),
        (std::vector<std::string> { "-- POSTGRESQL", "CREATE TABLE clienti (",
            "idkey serial primary key,", "codice varchar(13),", "nome varchar(13)", ")" }));
    Click("BitBtn6");
    EXPECT_EQ(CurrentPage(), Page(3));
}

TEST_F(Navigation, TabsClickedBeforeASourceLeadBackToPageTwo)
{
    // Tabs 2 and 3 ask for pages 3 and 4, and both fall back to page 2, where a source is chosen.
    // The first round starts on page 1, the second on page 2, where the first one ended.
    for (const int tab : { 2, 3 }) {
        ClickTab(tab);
        EXPECT_EQ(CurrentPage(), Page(2)) << tab;
        const auto shown = Dialogs.Take();
        ASSERT_EQ(shown.size(), 1u) << tab;
        EXPECT_EQ(shown[0].Caption, QStringLiteral("Errore"));
        EXPECT_EQ(shown[0].Icon, TMessageKind::Error);
        EXPECT_EQ(shown[0].Text, QStringLiteral("Non hai specificato nessun file da importare."));
        // The refusal comes before the summary is composed, so the memo must still be empty.
        EXPECT_TRUE(Find<QPlainTextEdit>("Memo3")->toPlainText().isEmpty());
    }
    // The tab already selected does nothing.
    ClickTab(1);
    EXPECT_TRUE(Dialogs.Take().empty());
    EXPECT_EQ(CurrentPage(), Page(2));
    ClickTab(1);
    EXPECT_TRUE(Dialogs.Take().empty());
}

TEST_F(Navigation, WithoutProfilesTheNoticeComesFirst)
{
    // SetUp has already opened a window with a profile. It is closed before the file is replaced,
    // because closing can write servers.csv itself, for instance to seal a clear password, and
    // would bring the profile back.
    CloseWindow();
    WriteProfiles(ProfileHeader);
    StartWindow();
    Click("BitBtn1");
    EXPECT_EQ(CurrentPage(), Page(1));
    EXPECT_EQ(Dialogs.TakeTexts(),
        std::vector<QString> { QStringLiteral("Nessuna connessione a database.") });

    // Without profiles the button stays on page 1, but the tab shows the same notice and goes on.
    // The next guard then finds no source and its error is the second dialog, so the user ends on
    // page 2.
    ClickTab(2);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Kind, TShownDialog::Notice);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("ZOLT Rowferry"));
    EXPECT_EQ(shown[0].Text, QStringLiteral("Nessuna connessione a database."));
    EXPECT_EQ(shown[1].Text, QStringLiteral("Non hai specificato nessun file da importare."));
    EXPECT_EQ(CurrentPage(), Page(2));
}

TEST_F(Navigation, TheImportTabComposesOrAsksForTheTableName)
{
    Click("BitBtn1");
    ChooseSource(Records);
    Dialogs.Shown.clear();
    // A jump from page 2 over page 3. The source is already there, so the missing table name is
    // the one thing refused, and the wizard stops on page 3.
    ClickTab(3);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("Errore"));
    EXPECT_EQ(shown[0].Text,
        QStringLiteral("Non hai specificato il nome della tabella di destinazione."));
    EXPECT_EQ(CurrentPage(), Page(3));

    SetTable("dbo.clienti");
    // Back to page 1 first, so that the next click passes over pages 2 and 3 and their guards must
    // all hold before the summary is composed.
    ClickTab(0);
    ClickTab(3);
    EXPECT_TRUE(Dialogs.Take().empty());
    EXPECT_EQ(CurrentPage(), Page(4));
    // The third line of the summary. value() gives an empty string when the list is shorter, so a
    // missing line fails the comparison instead of stopping the program.
    EXPECT_EQ(MemoLines().value(2),
        QStringLiteral(
            "Creazione della tabella di destinazione 'dbo.clienti' nel caso non esista già"));
}

TEST_F(Navigation, ATableNameOfBlanksIsNoName)
{
    Click("BitBtn1");
    ChooseSource(Records);
    Click("BitBtn3");
    Dialogs.Shown.clear();
    // A refused name leaves the wizard on page 3, so each round can set the next name and click
    // BitBtn5 again without moving.
    for (const char* blanks : { " ", "   ", "\t " }) {
        SetTable(blanks);
        Click("BitBtn5");
        const auto shown = Dialogs.Take();
        ASSERT_EQ(shown.size(), 1u) << '"' << blanks << '"';
        EXPECT_EQ(shown[0].Caption, QStringLiteral("Errore"));
        EXPECT_EQ(shown[0].Text,
            QStringLiteral("Non hai specificato il nome della tabella di destinazione."));
        EXPECT_EQ(CurrentPage(), Page(3));
    }
}

TEST_F(Navigation, ATableNameThatIsNotOneNameIsRefusedBeforeTheSummary)
{
    Click("BitBtn1");
    ChooseSource(Records);
    Click("BitBtn3");
    Dialogs.Shown.clear();
    // The name goes into the CREATE TABLE text as typed, so text that holds more than one name
    // would change the statement itself. It has to stop on page 3, before that text is composed.
    SetTable("t (a int); drop table t_victim; create table t2");
    Click("BitBtn5");
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("Errore"));
    EXPECT_TRUE(shown[0].Text.startsWith(QStringLiteral(
        "Il nome della tabella di destinazione \"t (a int); drop table t_victim; create table "
        "t2\" non è valido")))
        << shown[0].Text.toStdString();
    EXPECT_EQ(CurrentPage(), Page(3));

    // Names that the server would cut or refuse, said before it is asked anything.
    const std::string longName(64, 'n');
    // 64 ASCII letters are 64 bytes, one more than PostgreSQL keeps. The messages are compared by
    // their beginning, so what follows it is free to change.
    const std::pair<std::string, QString> refused[] = {
        { longName,
            QStringLiteral("Il nome della tabella \"%1\" è lungo 64 byte: PostgreSQL tiene al "
                           "massimo 63 byte")
                .arg(QString::fromStdString(longName)) },
        { "select",
            QStringLiteral("\"select\" è una parola riservata di PostgreSQL e non può essere il "
                           "nome della tabella") },
    };
    for (const auto& [name, message] : refused) {
        SetTable(name);
        Click("BitBtn5");
        const auto said = Dialogs.Take();
        ASSERT_EQ(said.size(), 1u) << name;
        EXPECT_EQ(said[0].Caption, QStringLiteral("Errore"));
        EXPECT_TRUE(said[0].Text.startsWith(message)) << said[0].Text.toStdString();
        EXPECT_EQ(CurrentPage(), Page(3));
    }

    // Quotes make the blank part of the schema's name and the dot parts schema from table, so this
    // counts as one qualified name and passes, unlike the text with blanks above.
    SetTable("\"Vendite 2024\".clienti");
    Click("BitBtn5");
    EXPECT_TRUE(Dialogs.Take().empty());
    EXPECT_EQ(CurrentPage(), Page(4));
}

TEST_F(Navigation, FilesInAFolderWithAccentedLettersOpenAndSave)
{
    // The program's folder and the source's folder both have accented letters in their names.
    const QString folder = PathOf(QStringLiteral("Contabilità è più"));
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteBytes(folder + QStringLiteral("/servers.csv"),
        std::string(ProfileHeader) + ProfileLine("Uno", "h", "0", "u", "", "d", "postgresql"));
    const QString source = folder + QStringLiteral("/Società.csv");
    WriteBytes(source, "codice;nome\n1;Rossi\n");
    // The new window is built before the assignment destroys the one from SetUp. The two read
    // their profiles from different folders, so the old one's end does not touch this servers.csv.
    Form = std::make_unique<TForm1>(App, folder);
    EXPECT_TRUE(Dialogs.Take().empty());
    EXPECT_EQ(Form->dbsrv.FieldByName("descr").AsString(), "Uno");

    Click("BitBtn1");
    ChooseSource(source);
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 1);
    EXPECT_TRUE(Enabled("BitBtn3"));
    EXPECT_EQ(Form->CsvDataSet1.FileName(), source.toStdString());

    // The change is posted to the data set here and reaches the disk when the window closes, which
    // is why the file is read after CloseWindow. Finding "Primo,h,0" shows that the row's next
    // fields were kept too.
    Form->dbsrv.Edit();
    Form->dbsrv.FieldByName("descr").SetAsString("Primo");
    Form->dbsrv.Post();
    CloseWindow();
    EXPECT_NE(
        ReadBytes(folder + QStringLiteral("/servers.csv")).find("Primo,h,0"), std::string::npos);
}

TEST_F(Navigation, TheFileDialogRemembersTheLastPathAndCancelChangesNothing)
{
    Click("BitBtn1");
    ChooseSource(Records);
    Click("Button1"); // cancelled
    // Each entry is the path a dialog opened with: empty the first time, then the file chosen
    // before. The cancelled dialog counts as well, hence two entries.
    EXPECT_EQ(Dialogs.FileDialogStarts, (std::vector<QString> { QString(), Records }));
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 2);
    EXPECT_EQ(Find<QLabel>("Label12")->text(), Records);
    EXPECT_TRUE(Enabled("BitBtn3"));
}

TEST_F(Navigation, EmptySourcesDisablePageTwosAvantiAndShowAnEmptyBar)
{
    Click("BitBtn1");
    const QString zero = WriteSource(QStringLiteral("zero.csv"), "");
    ChooseSource(zero);
    // back() and not the first text, because the file dialog is recorded ahead of the message.
    EXPECT_EQ(Dialogs.TakeTexts().back(), QStringLiteral("Il file da importare è vuoto."));
    EXPECT_FALSE(Enabled("BitBtn3"));
    // An empty file is still taken as the source and its path shown, unlike a file that cannot be
    // opened, which leaves the label as it was.
    EXPECT_EQ(Find<QLabel>("Label12")->text(), zero);

    // The file of zero bytes does not make later sources lose their line of column names.
    ChooseSource(Records);
    // Two records and not three: the first line is again read as names.
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 2);
    EXPECT_EQ(Form->CsvDataSet1.FieldDefs().at(0).Name, "codice");
    Dialogs.Shown.clear();

    // A file of only its names has no record but can make the empty table it describes.
    const QString header = WriteSource(QStringLiteral("header.csv"), "a;b\n");
    ChooseSource(header);
    for (const QString& said : Dialogs.TakeTexts())
        EXPECT_NE(said, QStringLiteral("Il file da importare è vuoto."));
    EXPECT_TRUE(Enabled("BitBtn3"));
    ChooseSource(zero);
    EXPECT_EQ(Dialogs.TakeTexts().back(), QStringLiteral("Il file da importare è vuoto."));
    EXPECT_FALSE(Enabled("BitBtn3")) << "after a file of names too";
    // The last choice was the file of zero bytes, so the file of names is chosen again; the bar
    // and the two fields checked below are its own.
    ChooseSource(header);
    // A range of 0 to 0 is drawn as a busy bar.
    const auto* bar = Find<QProgressBar>("ProgressBar1");
    EXPECT_GT(bar->maximum(), bar->minimum());
    EXPECT_EQ(bar->value(), bar->minimum());
    EXPECT_EQ(Form->CsvDataSet1.FieldCount(), 2);
}

TEST_F(Navigation, ASourceThatCannotBeOpenedIsReportedAndChangesNothingElse)
{
    Click("BitBtn1");
    ChooseSource(Records);
    Dialogs.Shown.clear();
    const QString missing = PathOf(QStringLiteral("manca.csv"));
    ChooseSource(missing);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Kind, TShownDialog::ErrorBox);
    EXPECT_TRUE(shown[1].Text.startsWith(QStringLiteral("Unable to open file \"") + missing))
        << shown[1].Text.toStdString();
    // The label and the bar still describe the former source, but its data set is closed by the
    // failed attempt. That is why Records is chosen again before the next case.
    EXPECT_EQ(Find<QLabel>("Label12")->text(), Records);
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->maximum(), 2);
    EXPECT_FALSE(Form->CsvDataSet1.Active());

    // The spreadsheet itself instead of its CSV export: named as such, nothing read.
    ChooseSource(Records);
    Dialogs.Shown.clear();
    // The length of 8 is given because the literal contains zero bytes; without it the string
    // would end at the first one.
    const QString workbook = WriteSource(QStringLiteral("listino.xlsx"),
        std::string("PK\x03\x04\x14\0\x06\0", 8) + "[Content_Types].xml xl/workbook.xml");
    ChooseSource(workbook);
    const auto said = Dialogs.Take();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1].Kind, TShownDialog::Message);
    EXPECT_EQ(said[1].Text,
        QStringLiteral("Il file \"%1\" non è un file CSV: sembra un file Excel (.xlsx): salvalo "
                       "come CSV (File, Salva con nome, formato CSV) e importa quello.")
            .arg(workbook));
    // Here the former source stays open with its records: the file is recognized and refused
    // before the old data set is given up.
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 2);
    EXPECT_EQ(Find<QLabel>("Label12")->text(), Records);
}

} // namespace
