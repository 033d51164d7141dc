// The whole road of an import through the window, against the test PostgreSQL server: the
// records arrive byte for byte and in file order, and every way the run can end leaves the
// window usable.

#include "porting/porting.h"
#include "wizard_support.h"

#include <QComboBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace {

using TRows = std::vector<std::vector<std::optional<std::string>>>;

// Builds an expected row in which every value is present. TPgSession::Rows gives optionals, so a
// column that came back as NULL would not equal the empty string written here as "", and the
// comparisons tell the two apart. A std::string is made from each pointer, so none may be null.
std::vector<std::optional<std::string>> Row(std::initializer_list<const char*> values)
{
    std::vector<std::optional<std::string>> row;
    for (const char* value : values)
        row.emplace_back(value);
    return row;
}

// Gives each test its own table name and a database session apart from the one the program opens.
// What the tests read through Db is therefore what another connection sees after the run, not what
// the window believes it sent.
class Import : public TWizardTest {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_POSTGRESQL();
        Db = std::make_unique<TPgSession>();
        Table = UniqueTableName("rf_import");
        StartWithProfiles({ PgServer()->Profile("Prova PG") });
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even after SetUp has skipped the test, and in that case there
        // is no session through which to drop anything.
        if (Db)
            Db->Exec("drop table if exists " + Table);
    }
    TRows Rows(const std::string& columns)
    {
        // The serial idkey grows with each insert, so sorting by it gives the order of arrival. A
        // table that a test creates by hand needs this column too. The column list goes into the
        // statement as it stands, which is why callers can pass casts such as importo::text or
        // quoted names.
        return Db->Rows("select " + columns + " from " + Table + " order by idkey");
    }
    // Walks from page 1 to page 4 and starts the run, which is over when the last click returns.
    // The ASSERT inside leaves this helper but not the test that called it, so a caller goes on to
    // its own checks even when page 4 was not reached.
    void RunImport(const QString& source, bool create, bool empty, bool bulk = false)
    {
        Click("BitBtn1");
        ChooseSource(source);
        Click("BitBtn3");
        SetTable(Table);
        SetBoxes(create, empty);
        // Set on every run, also to false, so that a second import in the same window does not
        // inherit the mode of the first.
        Find<QCheckBox>("CheckBox4")->setChecked(bulk);
        Click("BitBtn5");
        ASSERT_EQ(CurrentPage(), Page(4));
        // Forgets whatever was shown on the way to page 4, so that the dialogs a test takes
        // afterwards are those of the run itself.
        Dialogs.Shown.clear();
        Click("BitBtn7");
    }
    // Checks the whole state a plain successful run leaves behind, and empties the list of dialogs
    // while doing so. The final text is compared exactly, so runs that add a line to it, such as
    // the count of rounded values, have to check their dialog themselves.
    void ExpectCompleted(int records)
    {
        const auto shown = Dialogs.Take();
        // An empty list also fails this check, and the message is then built, so it must not index
        // the first dialog without looking.
        ASSERT_EQ(shown.size(), 1u) << (shown.empty() ? "" : shown[0].Text.toStdString());
        EXPECT_EQ(shown[0].Caption, QStringLiteral("Import"));
        EXPECT_EQ(shown[0].Text, QStringLiteral("Import terminato."));
        EXPECT_EQ(shown[0].Icon, TMessageKind::Information);
        EXPECT_EQ(Status(), QStringLiteral("Completato"));
        EXPECT_EQ(MemoLines().back(), QStringLiteral("Import terminato."));
        // The bar counts records and not a percentage: after six records its value is 6.
        EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->value(), records);
        EXPECT_TRUE(Enabled("PageControl1"));
        // A finished run gives the pages back but keeps its start button off, so the same file
        // cannot be sent twice by a second click. BitBtn9, which begins a new import, is the way
        // on.
        EXPECT_FALSE(Enabled("BitBtn7"));
        EXPECT_FALSE(Enabled("BitBtn6"));
        EXPECT_FALSE(Enabled("BitBtn3"));
        EXPECT_TRUE(Enabled("BitBtn9"));
        EXPECT_FALSE(Form->CsvDataSet1.ControlsDisabled());
    }

    std::unique_ptr<TPgSession> Db;
    std::string Table;
};

// Values that SQL text, the delimited format and the database component treat specially.
const char* const Awkward = "codice;nome;note\n"
                            "1;D'Amico\\srl;\"a;b\"\n"
                            "2;C:\\dati\\x;:param ? -- non un commento\n"
                            "3;citt\xC3\xA0 \\\\;'';\n"
                            "4;;\"virgolette \"\"doppie\"\"\"\n"
                            "5\n"
                            "6;\\;?\n";

// What Awkward must become in the table. Record 3 ends with a delimiter and so has a fourth, empty
// field, which has no column and leaves no trace. Record 4's doubled quotes become single ones.
// Record 5 has just its first field, and the two that are missing arrive as empty strings, not as
// NULL.
const TRows AwkwardRows = {
    Row({ "1", "D'Amico\\srl", "a;b" }),
    Row({ "2", "C:\\dati\\x", ":param ? -- non un commento" }),
    Row({ "3", "citt\xC3\xA0 \\\\", "''" }),
    Row({ "4", "", "virgolette \"doppie\"" }),
    Row({ "5", "", "" }),
    Row({ "6", "\\", "?" }),
};

class ImportByteForByte : public Import, public ::testing::WithParamInterface<bool> { };

TEST_P(ImportByteForByte, EveryRecordArrivesInFileOrder)
{
    // With standard_conforming_strings off, PostgreSQL takes a backslash in an ordinary quoted
    // literal as the start of an escape; with it on, the backslash is a plain character. Values
    // such as C:\dati\x therefore show whether the program's statements suit both settings. The
    // variable has to be set before the run makes the program connect.
    const bool conforming = GetParam();
    // The program's own connection takes the server options from libpq's environment.
    qputenv("PGOPTIONS",
        conforming ? "-c standard_conforming_strings=on"
                   : "-c standard_conforming_strings=off -c escape_string_warning=off");
    const QString source = WriteSource(QStringLiteral("awkward.csv"), Awkward);
    RunImport(source, true, true);
    // The environment belongs to the whole process, so leaving the variable set would pass these
    // options on to the connections of later tests.
    qunsetenv("PGOPTIONS");
    ExpectCompleted(6);
    EXPECT_EQ(Rows("codice, nome, note"), AwkwardRows);
    EXPECT_EQ(Form->CsvDataSet1.RecNo(), Form->CsvDataSet1.RecordCount() + 1)
        << "the cursor stands on the last record";
}

INSTANTIATE_TEST_SUITE_P(StandardConformingStrings, ImportByteForByte, ::testing::Bool(),
    [](const auto& info) { return info.param ? "On" : "Off"; });

// The bulk mode stores the same bytes; page 4's summary says the mode.
TEST_F(Import, BulkStoresTheSameValues)
{
    const QString source = WriteSource(QStringLiteral("awkward.csv"), Awkward);
    RunImport(source, true, true, true);
    ExpectCompleted(6);
    EXPECT_EQ(Rows("codice, nome, note"), AwkwardRows);
    const QStringList lines = MemoLines();
    // Keeps the index below within the list. ExpectCompleted has already found the closing message
    // on the last line, and the line about the mode is expected right before it.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2],
        QStringLiteral(
            "Caricamento rapido: tutti i records in una sola transazione, tutto o niente"));
}

// In bulk a refused record leaves nothing: the message names it, and the run starts again.
TEST_F(Import, BulkRefusedRecordLeavesNothing)
{
    Db->Exec("create table " + Table
        + " (idkey serial primary key, codice varchar(5), nome varchar(10) check (nome <> 'no'))");
    // The run below is asked to empty the table first, yet this row must still be there at the
    // end. That holds only if the emptying is part of the same transaction as the records and is
    // undone with them.
    Db->Exec("insert into " + Table + " (codice, nome) values ('0', 'prima')");
    const QString source
        = WriteSource(QStringLiteral("rifiuto.csv"), "codice;nome\n1;si\n2;si\n3;no\n4;si\n5;si\n");
    RunImport(source, true, true, true);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Icon, TMessageKind::Error);
    EXPECT_TRUE(shown[0].Text.startsWith(
        QStringLiteral("Il server ha rifiutato il record 3 (riga 4 del file):\nERROR: new row")))
        << shown[0].Text.toStdString();
    EXPECT_TRUE(shown[0].Text.contains(
        QStringLiteral("\nCaricamento rapido (tutto o niente): nessun record di questa esecuzione "
                       "è rimasto nella tabella.\nImportati 0 record su 5.\n")))
        << shown[0].Text.toStdString();
    // Records 1 and 2 were accepted before the refusal but were rolled back with it, so going on
    // has to start from 1, not from 3 as it does without the bulk mode.
    EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("Riprendi dal record 1")));
    EXPECT_EQ(Rows("codice"), (TRows { Row({ "0" }) }));
    EXPECT_EQ(Status(), QStringLiteral("Interrotto: importati 0 su 5"));
    EXPECT_TRUE(Enabled("PageControl1"));
    EXPECT_TRUE(Enabled("BitBtn7"));
}

// Off by default; on, it leaves no room for the reject file, which it could not honour.
TEST_F(Import, BulkBoxExcludesTheRejectFile)
{
    auto* bulk = Find<QCheckBox>("CheckBox4");
    auto* rejects = Find<QCheckBox>("CheckBox3");
    EXPECT_FALSE(bulk->isChecked());
    // Ticked before the bulk box on purpose: this way the test sees that choosing bulk also takes
    // away a tick already given, besides disabling the box.
    rejects->setChecked(true);
    bulk->setChecked(true);
    EXPECT_FALSE(rejects->isChecked());
    EXPECT_FALSE(rejects->isEnabled());
    bulk->setChecked(false);
    EXPECT_TRUE(rejects->isEnabled());
}

TEST_F(Import, StatusCountsEveryRecord)
{
    const QString source = WriteSource(QStringLiteral("tre.csv"), "a\nx\ny\nz\n");
    QStringList seen;
    QTimer watcher;
    // A timer of zero milliseconds fires whenever events are processed, so it sees a status only
    // if the run lets the event loop turn while that status stands. Repeated sightings of the same
    // text are recorded once.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (seen.isEmpty() || seen.back() != Status())
            seen << Status();
    });
    watcher.start(0);
    RunImport(source, true, false);
    watcher.stop();
    // The statuses seen before the first count are cut off. If that count was never seen, indexOf
    // gives -1 and mid returns the whole list, so the failure shows everything that was recorded.
    // The expected list ends at 3 of 3, so no events may be processed between the change to
    // "Completato" and the stop of the watcher.
    EXPECT_EQ(seen.mid(seen.indexOf(QStringLiteral("Importati 1 su 3"))),
        (QStringList { QStringLiteral("Importati 1 su 3"), QStringLiteral("Importati 2 su 3"),
            QStringLiteral("Importati 3 su 3") }));
    ExpectCompleted(3);
}

// A file of only its line of names, chosen after one with records: it makes the empty table its
// names describe, and says so.
TEST_F(Import, ASourceOfOnlyItsNamesMakesAnEmptyTable)
{
    Click("BitBtn1");
    ChooseSource(WriteSource(QStringLiteral("uno.csv"), "a;b\n1;2\n"));
    RunImport(WriteSource(QStringLiteral("nomi.csv"), "codice;nome\n"), true, false);
    // ExpectCompleted does not fit here, because the final message has a second line about the
    // empty table.
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text,
        QStringLiteral("Import terminato.\nIl file non ha record: creata la tabella '%1' vuota.")
            .arg(QString::fromStdString(Table)));
    // An empty result proves more than the lack of rows: the select needs the table to exist with
    // codice, nome and the idkey it sorts by.
    EXPECT_EQ(Rows("codice, nome"), TRows {});
}

// The file a spreadsheet saves on Italian Windows: Windows-1252, CRLF, a cell over two lines.
TEST_F(Import, AWindows1252ExportArrivesAsTheSameCharacters)
{
    const QString source = WriteSource(QStringLiteral("excel.csv"),
        "codice;nome;note\r\n1;Caff\xE8 Citt\xE0;\x80 5\r\n2;\"Perch\xE9\r\ns\xEC\";\xE0\r\n");
    RunImport(source, true, false);
    ExpectCompleted(2);
    // Each single byte of the file becomes its UTF-8 sequence: E8 becomes C3 A8, and 80, the euro
    // sign, becomes E2 82 AC. The CRLF that ends a record is dropped, while the one inside the
    // quoted cell is part of the value and is kept.
    EXPECT_EQ(Rows("codice, nome, note"),
        (TRows { Row({ "1", "Caff\xC3\xA8 Citt\xC3\xA0", "\xE2\x82\xAC 5" }),
            Row({ "2", "Perch\xC3\xA9\r\ns\xC3\xAC", "\xC3\xA0" }) }));
}

TEST_F(Import, AHeaderPeopleWroteGoesUnderTheProposedNames)
{
    // The names expected below show how a heading turns into a column name. Letters become small
    // and lose their accent, a run of blanks and punctuation becomes one underscore, and nothing
    // is left for such a run at the end: "Cod. fiscale" gives cod_fiscale and "Importo (€)" gives
    // importo.
    const QString source = WriteSource(QStringLiteral("persone.csv"),
        "Ragione sociale;Citt\xC3\xA0;Cod. fiscale;Importo (\xE2\x82\xAC)\n"
        "Rossi srl;Roma;RSSMRA;12\n");
    RunImport(source, true, false);
    ExpectCompleted(1);
    EXPECT_EQ(Rows("ragione_sociale, citta, cod_fiscale, importo"),
        (TRows { Row({ "Rossi srl", "Roma", "RSSMRA", "12" }) }));
}

// With "Usa i tipi riconosciuti" the new table's columns take the types found; the grid renames
// a column and leaves one out, and page 4 says which column gets which type.
TEST_F(Import, TheTypesFoundMakeTheNewTablesColumns)
{
    // Both dates could be read either way round, since 05/12 and 11/01 hold no number above 12.
    // The test expects the day first, that is 5 December and 11 January. The last column holds
    // digits alone, but 00184 would lose its zeros as a number, so it has to stay text.
    const QString source = WriteSource(QStringLiteral("vendite.csv"),
        "Cliente;Importo;Data fattura;CAP\r\nRossi;1.234,56;05/12/2026;00184\r\n"
        "Bianchi;-0,5;11/01/2026;20121\r\n");
    Click("BitBtn1");
    ChooseSource(source);
    EXPECT_EQ(Find<QComboBox>("ComboBox4")->currentIndex(), 0); // 1.234,56
    Click("BitBtn3");
    SetTable(Table);
    SetBoxes(true, false);
    auto* box = Find<QCheckBox>("CheckBox6");
    EXPECT_FALSE(box->isChecked());
    // The grid has a row for each column of the file. Its column 1 holds the name in the table,
    // column 2 the type and column 3 the tick that says whether the column is imported. The same
    // cells are used by position in the tests below.
    auto* grid = Find<QTableWidget>("StringGrid1");
    ASSERT_EQ(grid->rowCount(), 4);
    EXPECT_TRUE(grid->item(1, 2)->text().startsWith(QStringLiteral("varchar(")));
    box->setChecked(true);
    EXPECT_EQ(grid->item(1, 2)->text(), QStringLiteral("numeric(14,2)"));
    EXPECT_EQ(grid->item(2, 2)->text(), QStringLiteral("date"));
    EXPECT_TRUE(grid->item(3, 2)->text().startsWith(QStringLiteral("varchar("))); // codes
    grid->item(2, 1)->setText(QStringLiteral("emessa"));
    grid->item(3, 3)->setCheckState(Qt::Unchecked);
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4));
    const QString summary = Find<QPlainTextEdit>("Memo3")->toPlainText();
    EXPECT_TRUE(summary.contains(
        QStringLiteral("  importo <- Importo: numeric(14,2) (numero, nel file come 1.234,56)\n"
                       "  emessa <- Data fattura: date (data, nel file come gg/mm/aaaa)")))
        << summary.toStdString();
    Dialogs.Shown.clear();
    Click("BitBtn7");
    ExpectCompleted(2);
    // The casts make PostgreSQL write the values out, so the comparison is with what was stored
    // and not with the file's text. The value -0,5 comes back as -0.50 because the column has two
    // decimals.
    EXPECT_EQ(Rows("cliente, importo::text, emessa::text"),
        (TRows { Row({ "Rossi", "1234.56", "2026-12-05" }),
            Row({ "Bianchi", "-0.50", "2026-01-11" }) }));
}

// Dates with two-digit years are text until page 2's box says they are dates.
TEST_F(Import, TwoDigitYearsAreDatesOnceTheBoxSaysSo)
{
    // The two years need different centuries: 26 has to become 2026 and 75 has to become 1975. The
    // 31 in the second date can only be a day, which settles the order for the column.
    const QString source
        = WriteSource(QStringLiteral("ordini.csv"), "Ordine;Data\r\n1;05/12/26\r\n2;31/01/75\r\n");
    Click("BitBtn1");
    ChooseSource(source);
    auto* box = Find<QCheckBox>("CheckBox7");
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    box->setChecked(true);
    Click("BitBtn3");
    SetTable(Table);
    SetBoxes(true, false);
    // Two boxes work together here. The one on page 2 lets the short years count as dates, and
    // this one makes the new table use the recognized types in place of varchar.
    Find<QCheckBox>("CheckBox6")->setChecked(true);
    EXPECT_EQ(Find<QTableWidget>("StringGrid1")->item(1, 2)->text(), QStringLiteral("date"));
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4));
    Dialogs.Shown.clear();
    Click("BitBtn7");
    ExpectCompleted(2);
    EXPECT_EQ(Rows("data::text"), (TRows { Row({ "2026-12-05" }), Row({ "1975-01-31" }) }));
}

// Page 2's "Usa i nomi come scritti": page 3 proposes the header's names exactly, as the
// statements hold them, and the new table's columns are named so.
TEST_F(Import, NamesAsWrittenNameTheNewTablesColumns)
{
    const QString source = WriteSource(
        QStringLiteral("tubi.csv"), "Site ID;Diffusion tube\r\nS1;20,5\r\nS2;21\r\n");
    Click("BitBtn1");
    ChooseSource(source);
    auto* box = Find<QCheckBox>("CheckBox9");
    EXPECT_TRUE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    // Reads the text anew at every call, because the memo is rewritten when the box changes and a
    // copy taken once would go stale.
    const auto memo = [this] { return Find<QPlainTextEdit>("Memo4")->toPlainText(); };
    EXPECT_TRUE(memo().contains(QStringLiteral("\"Site ID\" → site_id"))) << memo().toStdString();
    Click("BitBtn3");
    auto* grid = Find<QTableWidget>("StringGrid1");
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("site_id"));
    // Back to page 2, because the box that decides the names is there. The next step forward has
    // to replace the names page 3 already proposed, so the same two cells are read again.
    Click("BitBtn2");
    box->setChecked(true);
    EXPECT_FALSE(memo().contains(QStringLiteral("Nomi di colonna cambiati"))) << memo().toStdString();
    Click("BitBtn3");
    // The quotes are part of the name in the grid. Without them PostgreSQL would fold the capitals
    // to small letters and could not accept the blank at all.
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("\"Site ID\""));
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("\"Diffusion tube\""));
    SetTable(Table);
    SetBoxes(true, false);
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4));
    Dialogs.Shown.clear();
    Click("BitBtn7");
    ExpectCompleted(2);
    // The names need their quotes in this select as well. The box for the recognized types was not
    // ticked, so the measure is stored as text and keeps its decimal comma.
    EXPECT_EQ(Rows("\"Site ID\", \"Diffusion tube\""),
        (TRows { Row({ "S1", "20,5" }), Row({ "S2", "21" }) }));
}

// Into an existing table: page 3 reads its columns, shows their types beside the file's, says
// what cannot go in (with the file lines) before anything is sent, and lets the user re-pair.
TEST_F(Import, AnExistingTablesColumnsArePairedAndCheckedOnPageThree)
{
    // Two columns besides cliente refuse empty values, but they are treated differently: idkey is
    // filled by its serial default and must not be complained about, while emessa has no default
    // and must be filled from the file.
    Db->Exec("create table " + Table
        + " (idkey serial primary key, cliente varchar(10) not null, importo numeric(8,2), "
          "emessa date not null)");
    const QString source = WriteSource(QStringLiteral("fatture.csv"),
        "Cliente;Importo;Data fattura;Note\r\nRossi;1.234,56;05/12/2026;x\r\n"
        "Bianchi e Figli S.p.A.;-0,5;11/01/2026;y\r\n");
    Click("BitBtn1");
    ChooseSource(source);
    Click("BitBtn3");
    SetTable(Table);
    SetBoxes(false, false);
    Dialogs.Shown.clear();
    Click("BitBtn5");
    EXPECT_EQ(CurrentPage(), Page(3));
    auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Icon, TMessageKind::Error);
    const QString quoted = QString::fromStdString(porting::Quoted(Table));
    // All the obstacles come in one dialog, so the user can mend the grid in one go: two columns
    // of the file without a counterpart, and one required column of the table that nothing fills.
    EXPECT_EQ(shown[0].Text,
        QStringLiteral("La tabella %1 non può ricevere le colonne del file:\n"
                       "La tabella %1 non ha la colonna \"data_fattura\": scegliere la colonna "
                       "della tabella da riempire o escludere la colonna del file.\n"
                       "La tabella %1 non ha la colonna \"note\": scegliere la colonna della "
                       "tabella da riempire o escludere la colonna del file.\n"
                       "La colonna \"emessa\" della tabella %1 non ammette valori vuoti e non ha "
                       "un valore predefinito, ma nessuna colonna del file la riempie.\n"
                       "Nella griglia, scrivere il nome della colonna della tabella oppure "
                       "togliere la spunta da \"Importata\".")
            .arg(quoted));
    auto* grid = Find<QTableWidget>("StringGrid1");
    const auto types = [grid] {
        QStringList texts;
        for (int row = 0; row < grid->rowCount(); ++row)
            texts << grid->item(row, 2)->text();
        return texts;
    };
    // The failed step forward has already read the table, so the grid now shows the table's own
    // types and marks the two columns it could not pair.
    EXPECT_EQ(types(),
        (QStringList { QStringLiteral("character varying(10)"), QStringLiteral("numeric(8,2)"),
            QStringLiteral("(non nella tabella)"), QStringLiteral("(non nella tabella)") }));
    // Paired by hand: the type of the column chosen shows at once.
    grid->item(2, 1)->setText(QStringLiteral("emessa"));
    EXPECT_EQ(grid->item(2, 2)->text(), QStringLiteral("date"));
    grid->item(3, 3)->setCheckState(Qt::Unchecked);

    // A value too long for its column, named by its line; "No" stays on page 3.
    Dialogs.Answers.push_back(false);
    // The pairs are now right, so this second attempt gets past the check of the columns and
    // reaches the check of the values, where the queued "No" is used up.
    Click("BitBtn5");
    EXPECT_EQ(CurrentPage(), Page(3));
    shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TShownDialog::Confirm);
    EXPECT_EQ(shown[0].Text,
        QStringLiteral("Alcuni valori del file non possono entrare così nella tabella %1:\n"
                       "Riga 3 del file: il valore 'Bianchi e Figli S.p.A.' della colonna "
                       "\"cliente\" è di 22 caratteri, la colonna ne contiene al massimo 10 "
                       "(character varying(10)).\nContinuare comunque?")
            .arg(quoted));

    // Going on, with the refused records set aside: the summary pairs the columns with the
    // table's types, and the record that fits arrives converted.
    Find<QCheckBox>("CheckBox3")->setChecked(true);
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4));
    const QString summary = Find<QPlainTextEdit>("Memo3")->toPlainText();
    EXPECT_TRUE(summary.contains(
        QStringLiteral("  importo <- Importo: numeric(8,2) (numero, nel file come 1.234,56)\n"
                       "  emessa <- Data fattura: date (data, nel file come gg/mm/aaaa)")))
        << summary.toStdString();
    Dialogs.Shown.clear();
    Click("BitBtn7");
    // The second record has 22 characters for a column of 10, so the server refuses it. With the
    // reject box ticked this does not end the import, and the one row left is the record that
    // fits.
    EXPECT_EQ(Rows("cliente, importo::text, emessa::text"),
        (TRows { Row({ "Rossi", "1234.56", "2026-12-05" }) }));
}

// "Arrotonda i decimali in più": the extra decimals are no problem on page 3, the values go in
// rounded and the final message says how many were.
TEST_F(Import, ExtraDecimalsAreRoundedWhenTheBoxSaysSo)
{
    Db->Exec("create table " + Table
        + " (idkey serial primary key, cliente varchar(10), importo numeric(8,2))");
    // Chosen to pin down the rounding, which takes halves away from zero. 1,005 must give 1.01,
    // though as a binary floating-point number it lies just below the half and would give 1.00.
    // -3,125 must give -3.13, where rounding halves to even would give -3.12. 2,5 only gains a
    // zero and is not counted, hence the 2 in the message.
    const QString source = WriteSource(QStringLiteral("importi.csv"),
        "Cliente;Importo\r\nRossi;1,005\r\nBianchi;2,5\r\nVerdi;-3,125\r\n");
    Click("BitBtn1");
    ChooseSource(source);
    Click("BitBtn3");
    SetTable(Table);
    SetBoxes(false, false);
    Find<QCheckBox>("CheckBox8")->setChecked(true);
    Dialogs.Shown.clear();
    Click("BitBtn5");
    // No dialog is expected here, and this prints the text of any that came, which says more than
    // a wrong page number would.
    for (const auto& dialog : Dialogs.Take())
        ADD_FAILURE() << dialog.Text.toStdString();
    ASSERT_EQ(CurrentPage(), Page(4));
    Click("BitBtn7");
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text,
        QStringLiteral("Import terminato.\nArrotondati 2 valori ai decimali delle colonne."));
    EXPECT_EQ(Rows("importo::text"),
        (TRows { Row({ "1.01" }), Row({ "2.50" }), Row({ "-3.13" }) }));
}

// Page 3's "Avanti" asks the server about the table: an answer that comes at once shows no
// progress window flashing by.
TEST_F(Import, AQuickTableCheckShowsNoProgressWindow)
{
    class TShownWindows : public QObject {
    public:
        int Count = 0;
        // Installed on the application object, this filter is shown the events of the other
        // objects too. It only counts, and returns false so that every event still reaches its
        // receiver.
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<QProgressDialog*>(watched))
                ++Count;
            return false;
        }
    } shown;
    Db->Exec("create table " + Table + " (idkey serial primary key, codice integer, nome text)");
    const QString source = WriteSource(QStringLiteral("rapido.csv"), "codice;nome\n1;uno\n2;due\n");
    qApp->installEventFilter(&shown);
    WalkToPage4(source, Table);
    // Leaves the event loop running a little longer, so that a progress window shown late by a
    // timer would still be counted before the filter is removed.
    QTest::qWait(50);
    qApp->removeEventFilter(&shown);
    EXPECT_EQ(CurrentPage(), Page(4));
    EXPECT_EQ(shown.Count, 0);
}

TEST_F(Import, AnExistingTableIsLeftAloneAndEmptiedWhenAsked)
{
    // The column extra is not in the file. Its default of 7 in the result proves that the old
    // table was kept, since one made from the file would not have the column, and the old row's
    // absence proves that it was emptied.
    Db->Exec("create table " + Table
        + " (idkey serial primary key, a varchar(20), b varchar(20), extra int default 7)");
    Db->Exec("insert into " + Table + " (a, b) values ('vecchio', 'vecchio')");
    const QString source = WriteSource(QStringLiteral("nuovi.csv"), "a;b\nx;y\n");
    RunImport(source, true, true);
    ExpectCompleted(1);
    EXPECT_EQ(Rows("a, b, extra::text"), TRows { Row({ "x", "y", "7" }) });
}

TEST_F(Import, ARefusedStatementStopsTheRunAndGivesTheWindowBack)
{
    Db->Exec("create table " + Table
        + " (idkey serial primary key, codice varchar(5), nome varchar(10) check (nome <> 'no'))");
    const QString source
        = WriteSource(QStringLiteral("rifiuto.csv"), "codice;nome\n1;si\n2;si\n3;no\n4;si\n5;si\n");
    RunImport(source, true, false);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    // An Italian message naming the record, its file line, the server's words and the count.
    EXPECT_EQ(shown[0].Kind, TShownDialog::Message);
    EXPECT_EQ(shown[0].Icon, TMessageKind::Error);
    EXPECT_TRUE(shown[0].Text.startsWith(
        QStringLiteral("Il server ha rifiutato il record 3 (riga 4 del file):\nERROR: new row")))
        << shown[0].Text.toStdString();
    EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("\nImportati 2 record su 5.\n")));
    EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("Riprendi dal record 3")));
    // Without the bulk mode the records before the refused one stay. They are read here through
    // the test's own session, so they were committed and not merely sent.
    EXPECT_EQ(Rows("codice"), (TRows { Row({ "1" }), Row({ "2" }) }));
    EXPECT_EQ(Status(), QStringLiteral("Interrotto: importati 2 su 5"));
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->value(), 2);
    // The window is usable again; the buttons are as before the run.
    EXPECT_TRUE(Enabled("PageControl1"));
    EXPECT_TRUE(Enabled("BitBtn7"));
    EXPECT_TRUE(Enabled("BitBtn6"));
    EXPECT_TRUE(Enabled("BitBtn3"));
    // This button offers a new import and comes on after a completed run. After a refusal the way
    // on is to resume or to start again, so the other three are enabled instead.
    EXPECT_FALSE(Enabled("BitBtn9"));
    EXPECT_FALSE(Form->CsvDataSet1.ControlsDisabled());
    EXPECT_NE(MemoLines().back(), QStringLiteral("Import terminato."));
}

// The refused record fixed in the file while the window stays open: "Riprendi dal record 3" reads
// the file again, says so, and sends the fixed record, not the one first read.
TEST_F(Import, ResumingAfterTheFileWasFixedSendsWhatTheFileSaysNow)
{
    Db->Exec("create table " + Table
        + " (idkey serial primary key, codice varchar(5), nome varchar(10) check (nome <> 'no'))");
    const QString source
        = WriteSource(QStringLiteral("rifiuto.csv"), "codice;nome\n1;si\n2;si\n3;no\n4;si\n5;si\n");
    RunImport(source, true, false);
    // Takes the message of the refusal out of the list, so that the two dialogs counted later are
    // the question about the changed file and the final message.
    ASSERT_EQ(Dialogs.Take().size(), 1u);
    ASSERT_EQ(Find<QPushButton>("BitBtn11")->text(), QStringLiteral("Riprendi dal record 3"));

    // Written under the same name, so it replaces the very file the window has already read. Only
    // the third record differs.
    WriteSource(QStringLiteral("rifiuto.csv"), "codice;nome\n1;si\n2;si\n3;corretto\n4;si\n5;si\n");
    Dialogs.Answers = { true };
    Click("BitBtn11");
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].Kind, TShownDialog::Confirm);
    EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("è cambiato da quando è stato letto: è stato "
                                                      "letto e controllato di nuovo.")))
        << shown[0].Text.toStdString();
    EXPECT_TRUE(shown[0].Text.endsWith(
        QStringLiteral("Continuare l'import dal record 3 con il file come è ora?")));
    EXPECT_EQ(shown[1].Text, QStringLiteral("Import terminato."));
    // Records 1 and 2 appear once, so the resumed run did not send them again although the whole
    // file was read a second time.
    EXPECT_EQ(Rows("codice, nome"),
        (TRows { Row({ "1", "si" }), Row({ "2", "si" }), Row({ "3", "corretto" }),
            Row({ "4", "si" }), Row({ "5", "si" }) }));
}

TEST_F(Import, EmptyingAMissingTableFailsBeforeAnyRecord)
{
    const QString source = WriteSource(QStringLiteral("a.csv"), "a\n1\n");
    RunImport(source, false, true);
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].Text.startsWith(
        QStringLiteral("Svuotamento della tabella '%1' non riuscito:\nERROR: ")
            .arg(QString::fromStdString(Table))))
        << shown[0].Text.toStdString();
    EXPECT_EQ(Status(), QStringLiteral("Interrotto: importati 0 su 1"));
}

// A source read in pieces stores what the file says, record by record and in bulk alike.
class PiecedImport : public Import, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        // The setting is static and outlives the window of this test. Without putting the defaults
        // back, later tests would read their small files in pieces as well.
        TForm1::SetPiecedFiles(TForm1::DefaultPiecedFileBytes, TRecordStream::DefaultPieceBytes);
        Import::TearDown();
    }
};

TEST_P(PiecedImport, StoresEveryRecordInFileOrder)
{
    constexpr int Records = 30000;
    // Files above 1,024 bytes are read in pieces of 16,384 bytes. The shortest record takes 17
    // bytes, so 30,000 of them exceed 500,000 bytes and the run has to cross more than thirty
    // pieces.
    TForm1::SetPiecedFiles(1 << 10, 16 << 10);
    RunImport(WriteSource(QStringLiteral("grande.csv"), AsWindows1252(MixedSourceText(Records))),
        true, true, GetParam());
    ASSERT_TRUE(Form->SourcePieced());
    ExpectCompleted(Records);
    // Back on the file's first piece, in the file's own shape.
    EXPECT_TRUE(Form->CsvDataSet1.FirstLineAsSchema());
    EXPECT_EQ(Form->CsvDataSet1.HeaderFileLine(), 1);
    TRows expected;
    // Repeats the rule by which the source text is made. Every seventh record has a line break and
    // a delimiter inside its note, so that a cell may also be split between two pieces. For k = 98
    // the name ends in 1, as 98 % 97 is 1, and the note is the two-line one.
    for (int k = 1; k <= Records; ++k)
        expected.push_back({ std::to_string(k), "Caff\xC3\xA8 " + std::to_string(k % 97),
            k % 7 == 0 ? "prima riga\r\nseconda; " + std::to_string(k)
                       : "nota " + std::to_string(k) });
    EXPECT_EQ(Rows("codice, nome, note"), expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, PiecedImport, ::testing::Bool(),
    [](const auto& info) { return info.param ? "Bulk" : "PerRecord"; });

// Cut short by another program while its records go: the run stops and says so, and the
// window is usable again.
TEST_F(PiecedImport, AFileWrittenDuringTheRunStopsItAndSaysSo)
{
    const std::string text = MixedSourceText(30000);
    const QString source = WriteSource(QStringLiteral("grande.csv"), text);
    TForm1::SetPiecedFiles(1 << 10, 16 << 10);
    bool cut = false;
    QTimer writer;
    // Waits until the status shows that records are going, so the file is already open and partly
    // read when it is cut to a third of its length. The flag lets this happen once, however often
    // the timer fires.
    QObject::connect(&writer, &QTimer::timeout, [&] {
        if (cut || !Status().startsWith(QStringLiteral("Importati")))
            return;
        QFile file(source);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text.data(), qint64(text.size() / 3));
        cut = true;
    });
    writer.start(1);
    // Run as a plain TEST_F, this test has no parameter although its fixture can carry one. The
    // bulk argument therefore keeps its default, and GetParam() must not be called here.
    RunImport(source, true, true);
    writer.stop();
    // If the run ended before the timer got its chance, the file was never touched and the checks
    // below would say nothing about a change during the run.
    ASSERT_TRUE(cut) << Status().toStdString();
    const auto shown = Dialogs.Take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("Errore"));
    EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("è stato modificato mentre veniva letto")))
        << shown[0].Text.toStdString();
    EXPECT_TRUE(Enabled("PageControl1"));
    EXPECT_FALSE(Form->CsvDataSet1.ControlsDisabled());
}

TEST_F(Import, NuovoAllowsASecondImportInTheSameRun)
{
    RunImport(WriteSource(QStringLiteral("primo.csv"), "a\n1\n2\n"), true, false);
    ExpectCompleted(2);
    Click("BitBtn9");
    EXPECT_EQ(CurrentPage(), Page(1));
    EXPECT_FALSE(Enabled("BitBtn9"));
    EXPECT_TRUE(Enabled("BitBtn7"));
    EXPECT_TRUE(Enabled("BitBtn6"));
    EXPECT_FALSE(Enabled("BitBtn3"));
    // A new import clears the pages and closes the source, but the status and the bar keep telling
    // of the last run until another one starts.
    EXPECT_EQ(Status(), QStringLiteral("Completato"));
    EXPECT_EQ(Find<QLabel>("Label12")->text(), QStringLiteral("File"));
    EXPECT_TRUE(Find<QLineEdit>("Edit1")->text().isEmpty());
    EXPECT_TRUE(Find<QPlainTextEdit>("Memo3")->toPlainText().isEmpty());
    EXPECT_FALSE(Form->CsvDataSet1.Active());
    EXPECT_EQ(Form->CsvDataSet1.FileName(), "");
    EXPECT_EQ(Find<QProgressBar>("ProgressBar1")->value(), 2);

    // Neither creates nor empties, so its record joins the two already stored.
    RunImport(WriteSource(QStringLiteral("secondo.csv"), "a\n3\n"), false, false);
    EXPECT_EQ(Dialogs.FileDialogStarts.back(), QString()) << "the dialog forgot the last path";
    ExpectCompleted(1);
    EXPECT_EQ(Rows("a"), (TRows { Row({ "1" }), Row({ "2" }), Row({ "3" }) }));
}

TEST_F(Import, ANewSourceAfterARunIsANewImportBeforeNuovo)
{
    RunImport(WriteSource(QStringLiteral("uno.csv"), "a\n1\n"), true, false);
    ExpectCompleted(1);
    // Back to the source page by its tab, another file, and on to page 4 without "Nuovo".
    ClickTab(1);
    ChooseSource(WriteSource(QStringLiteral("due.csv"), "a\n2\n3\n"));
    // Page 3 is passed without typing anything: the table name and the ticks are still those of
    // the first import. The create box is therefore on for a table that now exists, and the rows
    // of the first run must survive that.
    Click("BitBtn3");
    Click("BitBtn5");
    ASSERT_EQ(CurrentPage(), Page(4));
    EXPECT_TRUE(Enabled("BitBtn7"));
    EXPECT_TRUE(Enabled("BitBtn6"));
    EXPECT_FALSE(Enabled("BitBtn9"));
    Dialogs.Shown.clear();
    Click("BitBtn7");
    ExpectCompleted(2);
    EXPECT_EQ(Rows("a"), (TRows { Row({ "1" }), Row({ "2" }), Row({ "3" }) }));
}

// What holds the name is found in the catalog as the server resolves the name: a table is
// left alone, any other object is reported before anything is sent.
struct THolderCase {
    // Becomes part of the test's name, so it may hold only what GoogleTest accepts there, that is
    // letters, digits and underscores.
    const char* Name;
    const char* Prepare; // %T stands for the table name
    bool Typed; // the name typed in capitals with its schema
    // The outcome expected: true for a table that must be kept and filled, false for another
    // object that must be reported.
    bool Table;
};

class ImportNameHolder : public Import, public ::testing::WithParamInterface<THolderCase> { };

TEST_P(ImportNameHolder, ATableIsLeftAloneAndAnotherObjectIsReported)
{
    const THolderCase& c = GetParam();
    // Stands in for %B in the prepared statements, so it has to exist before a view can select
    // from it. It is made for every case, also where the statement does not mention it.
    const std::string base = Table + "_base";
    Db->Exec("create table " + base + " (idkey serial primary key, a varchar(20))");
    QString prepare = QString::fromUtf8(c.Prepare);
    prepare.replace(QStringLiteral("%T"), QString::fromStdString(Table));
    prepare.replace(QStringLiteral("%B"), QString::fromStdString(base));
    Db->Exec(prepare.toStdString());
    // The older protocols take the same road.
    Form->dbsrv.Edit();
    Form->dbsrv.FieldByName("dbtype").SetAsString("postgresql-8");
    Form->dbsrv.Post();
    Click("BitBtn1");
    ChooseSource(WriteSource(QStringLiteral("n.csv"), "a\nx\n"));
    Click("BitBtn3");
    // PostgreSQL folds names without quotes to small letters, so PUBLIC and the table name in
    // capitals mean the same object. A lookup that compared the typed text with the catalog as it
    // stands would not find it.
    SetTable(c.Typed ? "PUBLIC." + QString::fromStdString(Table).toUpper().toStdString() : Table);
    SetBoxes(true, false);
    Click("BitBtn5");
    Dialogs.Shown.clear();
    Click("BitBtn7");
    if (c.Table) {
        ExpectCompleted(1);
        EXPECT_EQ(Rows("a, extra::text"), TRows { Row({ "x", "7" }) });
    } else {
        const auto shown = Dialogs.Take();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Caption, QStringLiteral("Errore"));
        EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("non è una tabella")))
            << shown[0].Text.toStdString();
        EXPECT_NE(Status(), QStringLiteral("Completato"));
        EXPECT_TRUE(Enabled("BitBtn7"));
        // PostgreSQL lets a simple view like this one take inserts and passes them to the table
        // beneath. Looking in the base table therefore catches a record sent through the view by
        // mistake.
        EXPECT_TRUE(Db->Rows("select a from " + base).empty());
    }
    // These have to go here. The base table cannot be dropped while a view depends on it, and the
    // drop table in TearDown fails when the name belongs to something other than a table.
    for (const std::string kind : { "view", "sequence" })
        if (std::string_view(c.Prepare).starts_with("create " + kind))
            Db->Exec("drop " + kind + " " + Table);
    Db->Exec("drop table " + base);
}

INSTANTIATE_TEST_SUITE_P(Catalog, ImportNameHolder,
    ::testing::Values(
        THolderCase { "Table",
            "create table %T (idkey serial primary key, a varchar(20), extra int default 7)", false,
            true },
        THolderCase { "TableTypedWithSchemaInCapitals",
            "create table %T (idkey serial primary key, a varchar(20), extra int default 7)", true,
            true },
        THolderCase { "View", "create view %T as select idkey, a from %B", false, false },
        THolderCase { "ViewTypedWithSchemaInCapitals", "create view %T as select idkey, a from %B",
            true, false },
        THolderCase { "Sequence", "create sequence %T", false, false }),
    [](const testing::TestParamInfo<THolderCase>& info) { return std::string(info.param.Name); });

TEST_F(Import, AfterARunTheImportTabLeadsBackToPageTwoOnce)
{
    RunImport(WriteSource(QStringLiteral("uno.csv"), "a\n1\n"), true, false);
    ExpectCompleted(1);
    ClickTab(0);
    // Tabs are counted from 0 and pages from 1, so this asks for page 4. With the finished source
    // no longer counting as chosen, the window answers with its one message and shows page 2.
    ClickTab(3);
    EXPECT_EQ(CurrentPage(), Page(2));
    EXPECT_EQ(Dialogs.TakeTexts(),
        std::vector<QString> { QStringLiteral("Non hai specificato nessun file da importare.") });
}

TEST_F(Import, DuringTheRunThePagesIgnoreTheUserAndClosingWaitsForTheEnd)
{
    const QString source = WriteSource(QStringLiteral("due.csv"), "a\n1\n2\n");
    // This flag and closed start with the value that makes the test fail, so a poke that never
    // happened cannot pass for a window that ignored the user.
    bool pagesEnabled = true;
    bool poked = false;
    bool closed = true;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (!poked && Status().startsWith(QStringLiteral("Importati"))) {
            // Set before the click and the close, since either may process events and let the
            // timer fire again inside this very call.
            poked = true;
            pagesEnabled = Enabled("PageControl1");
            ClickTab(0);
            closed = Form->close();
        }
    });
    // The final dialog still runs a message loop of its own although the end was asked for.
    int finalDialogLoop = 0;
    Dialogs.WhileShown = [&](const TShownDialog& dialog) {
        if (dialog.Caption != QStringLiteral("Import"))
            return;
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&loop] { loop.exit(1); });
        // Gives 1 if the loop really ran until its own timer ended it. Had Qt already been told to
        // quit, exec() would return at once with -1, so the program's end must be held back until
        // this dialog is over.
        finalDialogLoop = loop.exec();
    };
    // Queued and not called, so that the import runs inside the application's main loop, as it
    // does when a user starts it. Only there can a close asked for during the run end the program
    // afterwards.
    QTimer::singleShot(0, Form.get(), [&] {
        poke.start(0);
        RunImport(source, true, false);
        poke.stop();
    });
    // A guard against hanging: if the program does not end by itself within 20 seconds, the main
    // loop stops with 99 and the check on the next line fails.
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0) << "the program ends once the run is over";
    EXPECT_TRUE(poked);
    EXPECT_FALSE(closed) << "the window stays during the run";
    EXPECT_FALSE(pagesEnabled);
    EXPECT_EQ(finalDialogLoop, 1);
    ExpectCompleted(2);
    EXPECT_EQ(CurrentPage(), Page(4));
    EXPECT_FALSE(Form->isVisible()) << "closed by the program's end, once the run was over";
}

} // namespace

namespace {

TEST_F(Import, AFailedRunAfterACompletedOneNeverReadsCompleted)
{
    RunImport(WriteSource(QStringLiteral("primo.csv"), "a\n1\n"), true, false);
    ExpectCompleted(1);
    Click("BitBtn9");
    // Emptying a table that is not there fails before any record.
    const std::string missing = Table + "_assente";
    WalkToPage4(WriteSource(QStringLiteral("secondo.csv"), "a\n2\n"), missing);
    SetBoxes(false, true);
    // The boxes were changed after the walk had already reached page 4, so page 3's step forward
    // is taken again to bring the new choice into the run.
    Click("BitBtn5");
    Dialogs.Shown.clear();
    Click("BitBtn7");
    ASSERT_EQ(Dialogs.Take().size(), 1u);
    // The first run's "Completato" is still on show after "Nuovo", so a run that fails before its
    // first record has to replace it by itself.
    EXPECT_EQ(Status(), QStringLiteral("Interrotto: importati 0 su 1"));
}

} // namespace
