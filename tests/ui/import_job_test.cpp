// Page 3's modes by a key, page 4's lines on what the table holds, and the job: saved in the
// window, run by the command line with next month's file, opened again in the window. Against
// the test PostgreSQL server.

#include "cli/import_command.h"
#include "wizard_support.h"

#include <QComboBox>
#include <QFile>
#include <QTableWidget>

namespace {

class ImportJob : public TWizardTest {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_POSTGRESQL();
        Db = std::make_unique<TPgSession>();
        Table = UniqueTableName("rf_job");
        Db->Exec("create table " + Table + " (codice integer primary key, nome varchar(20))");
        Db->Exec("insert into " + Table + " values (1, 'vecchio'), (2, 'vecchio')");
        StartWithProfiles({ PgServer()->Profile("Prova PG") });
    }
    void TearDown() override
    {
        if (Db)
            Db->Exec("drop table if exists " + Table);
    }
    std::string Stored()
    {
        std::string text;
        for (const auto& row : Db->Rows("select codice || nome from " + Table + " order by codice"))
            text += (text.empty() ? "" : ",") + row[0].value_or("NULL");
        return text;
    }
    int Key(int row) { return Find<QTableWidget>("StringGrid1")->item(row, 4)->checkState(); }

    std::unique_ptr<TPgSession> Db;
    std::string Table;
};

TEST_F(ImportJob, SavedInTheWindowRunByTheCommandLineAndOpenedAgain)
{
    const QString january
        = WriteSource(QStringLiteral("gennaio.csv"), "codice;nome\n2;due\n3;tre\n");
    Click("BitBtn1");
    ChooseSource(january);
    Click("BitBtn3");
    SetTable(Table);
    Find<QComboBox>("ComboBox6")->setCurrentIndex(2); // "Aggiorna o aggiungi"
    EXPECT_EQ(Find<QComboBox>("ComboBox6")->currentText(), QStringLiteral("Aggiorna o aggiungi"));
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4)) << Dialogs.TakeTexts().size();
    // The key proposed from the primary key, ticked in the grid.
    EXPECT_EQ(Key(0), Qt::Checked);
    EXPECT_EQ(Key(1), Qt::Unchecked);
    const QStringList lines = MemoLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Modalità: Aggiorna o aggiungi, chiave (codice).")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QString::fromStdString("La tabella '" + Table
        + "' contiene già 2 righe: i record con una chiave già presente aggiorneranno la loro "
          "riga, gli altri saranno aggiunti.")));
    EXPECT_TRUE(lines.contains(QStringLiteral(
        "Record del file con la chiave (codice) già nella tabella: 1 su 2 (aggiorneranno la loro "
        "riga).")));
    const QString command = Find<QPlainTextEdit>("Memo5")->toPlainText();
    EXPECT_TRUE(command.startsWith(QStringLiteral("rowferry import --profile 'Prova PG' --file ")
        + january + QStringLiteral(" --table ") + QString::fromStdString(Table)))
        << command.toStdString();
    EXPECT_TRUE(command.contains(QStringLiteral(" --mode upsert --key codice")));

    const QString job = PathOf(QStringLiteral("vendite.job"));
    Dialogs.Files.push_back(job);
    Click("BitBtn13");
    EXPECT_TRUE(Dialogs.TakeTexts().back().startsWith(QStringLiteral("Lavoro salvato in ")));
    QFile saved(job);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nmode = upsert\nkey = codice\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("pass"))) << text.toStdString();

    Click("BitBtn7");
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text,
        QStringLiteral("Import terminato.\nRecord aggiunti 1, aggiornati 1, già presenti e "
                       "saltati 0."));
    EXPECT_EQ(Stored(), "1vecchio,2due,3tre");

    // Next month, by the command line: the job with another file stores what the window would.
    const QString february
        = WriteSource(QStringLiteral("febbraio.csv"), "codice;nome\n3;TRE\n4;quattro\n");
    EXPECT_EQ(
        RunImportCommand({ QStringLiteral("rowferry"), QStringLiteral("import"),
                             QStringLiteral("--job"), job, QStringLiteral("--file"), february },
            Folder.path()),
        0);
    EXPECT_EQ(Stored(), "1vecchio,2due,3TRE,4quattro");

    // Opened again: every page as it was saved.
    Click("BitBtn9");
    Dialogs.Files.push_back(job);
    Click("BitBtn14");
    EXPECT_EQ(CurrentPage(), Page(3)) << Dialogs.TakeTexts().size();
    EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), QString::fromStdString(Table));
    EXPECT_EQ(Find<QComboBox>("ComboBox6")->currentIndex(), 2);
    EXPECT_EQ(Key(0), Qt::Checked);
    EXPECT_EQ(Find<QLabel>("Label12")->text(), january);
    WriteSource(QStringLiteral("gennaio.csv"), "codice;stato\n2;due\n");
    Dialogs.Files.push_back(job);
    Click("BitBtn14");
    const std::vector<QString> refused = Dialogs.TakeTexts();
    ASSERT_FALSE(refused.empty());
    EXPECT_TRUE(refused.back().contains(QStringLiteral("mancano \"nome\"; in più \"stato\"")))
        << refused.back().toStdString();
}

} // namespace

namespace {

// Files chosen together on page 2 go into the same table one after the other, with the grid's
// choices; the table is emptied before the first only, and a file whose columns differ stops.
TEST_F(ImportJob, SeveralFilesChosenTogetherGoOneAfterTheOther)
{
    const QString first = WriteSource(QStringLiteral("a.csv"), "codice;descrizione\n5;cinque\n");
    const QString second
        = WriteSource(QStringLiteral("b.csv"), "codice;descrizione\n6;sei\n7;sette\n");
    const QString third = WriteSource(QStringLiteral("c.csv"), "codice;altro\n8;otto\n");
    Click("BitBtn1");
    Dialogs.Files.push_back(first + QLatin1Char('\n') + second + QLatin1Char('\n') + third);
    Click("Button1");
    EXPECT_EQ(Find<QLabel>("Label12")->text(),
        first + QStringLiteral(" (e altri 2 file, importati dopo questo)"));
    Click("BitBtn3");
    SetTable(Table);
    Find<QTableWidget>("StringGrid1")->item(1, 1)->setText(QStringLiteral("nome"));
    SetBoxes(false, true);
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4)) << Dialogs.TakeTexts().size();
    Dialogs.Shown.clear();
    Click("BitBtn7");
    const std::vector<QString> texts = Dialogs.TakeTexts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], QStringLiteral("Import terminato."));
    EXPECT_EQ(texts[1], QStringLiteral("Import terminato."));
    EXPECT_TRUE(texts[2].contains(
        QStringLiteral("Il file ") + third + QStringLiteral(" non è stato importato.")))
        << texts[2].toStdString();
    EXPECT_EQ(Stored(), "5cinque,6sei,7sette");
}

} // namespace

namespace {

// A record refused by an upsert: the failure says what the records before it did, and going on
// adds the rest to the same counts.
TEST_F(ImportJob, AnUpsertGoesOnFromTheRefusedRecordWithTheCountsAddingUp)
{
    Db->Exec("alter table " + Table + " add constraint non_no check (nome <> 'no')");
    const QString source
        = WriteSource(QStringLiteral("marzo.csv"), "codice;nome\n2;due\n3;no\n4;quattro\n");
    Click("BitBtn1");
    ChooseSource(source);
    Click("BitBtn3");
    SetTable(Table);
    Find<QComboBox>("ComboBox6")->setCurrentIndex(2);
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4));
    Dialogs.Shown.clear();
    Click("BitBtn7");
    std::vector<QString> texts = Dialogs.TakeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Il server ha rifiutato il record 2 (riga 3 "
                                                   "del file)")))
        << texts[0].toStdString();
    EXPECT_TRUE(texts[0].endsWith(
        QStringLiteral("\nFinora record aggiunti 0, aggiornati 1, già presenti e saltati 0.")))
        << texts[0].toStdString();
    Db->Exec("alter table " + Table + " drop constraint non_no");
    Click("BitBtn11");
    texts = Dialogs.TakeTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
        QStringLiteral("Import terminato.\nRecord aggiunti 2, aggiornati 1, già presenti e "
                       "saltati 0."));
    EXPECT_EQ(Stored(), "1vecchio,2due,3no,4quattro");
}

// Page 4's command line, and so the job, keep the order the file's dates showed: month first.
TEST_F(ImportJob, TheCommandKeepsTheOrderOfTheDates)
{
    Db->Exec("alter table " + Table + " add column giorno date");
    Click("BitBtn1");
    ChooseSource(
        WriteSource(QStringLiteral("dicembre.csv"), "codice;nome;giorno\n5;cinque;12/31/2026\n"));
    Click("BitBtn3");
    SetTable(Table);
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4)) << Dialogs.TakeTexts().size();
    const QString command = Find<QPlainTextEdit>("Memo5")->toPlainText();
    EXPECT_TRUE(command.contains(QStringLiteral(" --numbers it --dates mdy")))
        << command.toStdString();
}

} // namespace
