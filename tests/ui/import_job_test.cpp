// Page 3's modes by a key, page 4's lines on what the table holds, and the job: saved in the
// window, run by the command line with next month's file, opened again in the window. Against
// the test PostgreSQL server.

#include "cli/import_command.h"
#include "wizard_support.h"

#include <QCheckBox>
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
    // Page 1 "Avanti", the source, page 2 "Avanti", the table and "Aggiorna o aggiungi" on
    // page 3.
    void ToPage3ByKey(const QString& source)
    {
        Click("BitBtn1");
        ChooseSource(source);
        Click("BitBtn3");
        SetTable(Table);
        Find<QComboBox>("ComboBox6")->setCurrentIndex(2);
    }
    // Page 1 "Avanti", then three files a.csv, b.csv, c.csv chosen together on page 2.
    std::vector<QString> ChooseThreeFiles(const char* a, const char* b, const char* c)
    {
        const std::vector<QString> files = { WriteSource(QStringLiteral("a.csv"), a),
            WriteSource(QStringLiteral("b.csv"), b), WriteSource(QStringLiteral("c.csv"), c) };
        Click("BitBtn1");
        Dialogs.Files.push_back(
            files[0] + QLatin1Char('\n') + files[1] + QLatin1Char('\n') + files[2]);
        Click("Button1");
        return files;
    }

    std::unique_ptr<TPgSession> Db;
    std::string Table;
};

TEST_F(ImportJob, SavedInTheWindowRunByTheCommandLineAndOpenedAgain)
{
    const QString january
        = WriteSource(QStringLiteral("gennaio.csv"), "codice;nome\n2;due\n3;tre\n");
    ToPage3ByKey(january);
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

// A type written by hand in page 3's grid goes into the job, and comes back into the grid when
// the job is opened again.
TEST_F(ImportJob, ATypeWrittenInTheGridIsPartOfTheJob)
{
    const std::string table = UniqueTableName("rf_job_types");
    const QString source = WriteSource(QStringLiteral("tipi.csv"), "codice;nome\n1;uno\n");
    Click("BitBtn1");
    ChooseSource(source);
    Click("BitBtn3");
    SetTable(table);
    Find<QCheckBox>("CheckBox2")->setChecked(true);
    Find<QCheckBox>("CheckBox6")->setChecked(true);
    QTableWidget* grid = Find<QTableWidget>("StringGrid1");
    const QString proposed = grid->item(0, 2)->text();
    grid->item(1, 2)->setText(QStringLiteral("varchar(50)"));
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4)) << Dialogs.TakeTexts().size();
    const QString job = PathOf(QStringLiteral("tipi.job"));
    Dialogs.Files.push_back(job);
    Click("BitBtn13");
    QFile saved(job);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\ntype = nome=varchar(50)\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("type = codice"))) << text.toStdString();
    EXPECT_TRUE(Find<QPlainTextEdit>("Memo5")->toPlainText().contains(
        QStringLiteral("--type 'nome=varchar(50)'")));

    ClickTab(0);
    grid->item(1, 2)->setText(proposed);
    Dialogs.Files.push_back(job);
    Click("BitBtn14");
    ASSERT_EQ(CurrentPage(), Page(3)) << Dialogs.TakeTexts().size();
    EXPECT_EQ(grid->item(0, 2)->text(), proposed);
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("varchar(50)"));
    Db->Exec("drop table if exists " + table);
}

} // namespace

namespace {

// Files chosen together on page 2 go into the same table one after the other, with the grid's
// choices; the table is emptied before the first only, and a file whose columns differ stops.
// By a key, a source read in pieces: the keys' check on page 3 and the run read every piece,
// and a key repeated in a later piece is named with both its lines.
TEST_F(ImportJob, AnUpsertOfASourceReadInPieces)
{
    std::string text = "codice;nome\n";
    for (int k = 2; k <= 30001; ++k)
        text += std::to_string(k) + ";nome " + std::to_string(k) + "\n";
    const QString source = WriteSource(QStringLiteral("grande.csv"), text);
    const QString repeated = WriteSource(QStringLiteral("ripetuta.csv"), text + "3;ancora\n");
    TForm1::SetPiecedFiles(1 << 10, 16 << 10);
    struct TDefault {
        ~TDefault()
        {
            TForm1::SetPiecedFiles(
                TForm1::DefaultPiecedFileBytes, TRecordStream::DefaultPieceBytes);
        }
    } restore;
    const auto walk = [&](const QString& file) {
        Click("BitBtn1");
        ChooseSource(file);
        ASSERT_TRUE(Form->SourcePieced());
        Click("BitBtn3");
        SetTable(Table);
        Find<QComboBox>("ComboBox6")->setCurrentIndex(2); // "Aggiorna o aggiungi"
        Dialogs.Take();
        Click("BitBtn5");
    };
    walk(repeated);
    const auto said = Dialogs.TakeTexts();
    ASSERT_FALSE(said.empty());
    EXPECT_TRUE(said[0].contains(QStringLiteral("30002"))) << said[0].toStdString();
    Click("BitBtn9");

    walk(source);
    ASSERT_EQ(CurrentPage(), Page(4)) << Dialogs.TakeTexts().size();
    EXPECT_TRUE(MemoLines().contains(QStringLiteral(
        "Record del file con la chiave (codice) già nella tabella: 1 su 30000 (aggiorneranno la "
        "loro riga).")))
        << MemoLines().join(QLatin1Char('\n')).toStdString();
    Click("BitBtn7");
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text,
        QStringLiteral("Import terminato.\nRecord aggiunti 29999, aggiornati 1, già presenti e "
                       "saltati 0."));
    const auto rows = Db->Rows("select count(*), min(nome), max(codice) from " + Table);
    EXPECT_EQ(rows[0][0], "30001");
    EXPECT_EQ(rows[0][2], "30001");
    EXPECT_EQ(Db->Rows("select nome from " + Table + " where codice = 2")[0][0], "nome 2");
}

TEST_F(ImportJob, SeveralFilesChosenTogetherGoOneAfterTheOther)
{
    const std::vector<QString> files = ChooseThreeFiles("codice;descrizione\n5;cinque\n",
        "codice;descrizione\n6;sei\n7;sette\n", "codice;altro\n8;otto\n");
    const QString& first = files[0];
    const QString& third = files[2];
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

// A later file is tried against the table as the first was: a value that does not fit is said
// before any record of that file is sent, and declining leaves it and the files after it out.
TEST_F(ImportJob, ALaterFileIsCheckedAgainstTheTableBeforeItIsSent)
{
    const std::vector<QString> files = ChooseThreeFiles(
        "codice;nome\n5;cinque\n", "codice;nome\n6;sei\nsette;sette\n", "codice;nome\n8;otto\n");
    Click("BitBtn3");
    SetTable(Table);
    SetBoxes(false, false);
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4)) << Dialogs.TakeTexts().size();
    Dialogs.Shown.clear();
    Dialogs.Answers.push_back(false); // "Continuare comunque?" for b.csv
    Click("BitBtn7");
    const std::vector<QString> texts = Dialogs.TakeTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], QStringLiteral("Import terminato."));
    EXPECT_TRUE(texts[1].contains(QStringLiteral("Riga 3"))
        && texts[1].contains(QStringLiteral("sette"))
        && texts[1].endsWith(QStringLiteral("Continuare comunque?")))
        << texts[1].toStdString();
    EXPECT_EQ(Stored(), "1vecchio,2vecchio,5cinque");
    EXPECT_TRUE(
        MemoLines().contains(QStringLiteral("Non importati: %1, %2.").arg(files[1], files[2])))
        << MemoLines().join(QLatin1Char('\n')).toStdString();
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
    ToPage3ByKey(source);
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
