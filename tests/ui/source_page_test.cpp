// The source page with files as people have them: the encoding found and changed, the check of
// the records in the page's own words, and a large file read in the background.

#include "ui/db_grid.h"
#include "wizard_support.h"

#include <QComboBox>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QWheelEvent>

namespace {

class SourcePage : public TWizardTest {
protected:
    void SetUp() override
    {
        StartWithProfiles(
            { ProfileLine("Server prova", "h", "0", "u", "p", "vendite", "postgresql") });
        Click("BitBtn1");
    }
    QComboBox* Encoding() const { return Find<QComboBox>("ComboBox1"); }
    void ChooseEncoding(const QString& name)
    {
        const int index = Encoding()->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        Encoding()->setCurrentIndex(index);
        emit Encoding()->activated(index);
    }
    QString Evidence() const { return Find<QLabel>("Label14")->text(); }
    // Chooses the file and presses "Annulla" once the progress window shows; false when none
    // showed.
    bool ChooseCancelling(const QString& path)
    {
        bool shown = false;
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            if (auto* progress = Form->findChild<QProgressDialog*>();
                progress && progress->isVisible()) {
                shown = true;
                progress->cancel();
            }
        });
        cancel.start(0);
        ChooseSource(path);
        cancel.stop();
        return shown;
    }
    QStringList Report() const
    {
        return Find<QPlainTextEdit>("Memo4")->toPlainText().split(QLatin1Char('\n'));
    }
    std::string Value(int record, int field) const
    {
        return Form->CsvDataSet1.RowValue(record, field);
    }
};

// UTF-16 written without its mark: found from the zero bytes, and the page says how.
TEST_F(SourcePage, Utf16WithoutItsMarkIsFoundFromItsZeroBytes)
{
    // The length is given because the text is full of zero bytes: built from the bare literal, the
    // string would end after the "n". Thirteen characters of two bytes make 26.
    ChooseSource(WriteSource(QStringLiteral("unicode.csv"),
        std::string("n\0o\0m\0e\0\r\0\n\0C\0a\0f\0f\0\xE8\0\r\0\n\0", 26)));
    EXPECT_EQ(Encoding()->currentText(), QStringLiteral("UTF-16LE"));
    EXPECT_EQ(Evidence(),
        QStringLiteral(
            "rilevata: senza segno UTF-16, ma con un byte zero ogni due nelle prime righe"));
    // The pair E8 00 is the character U+00E8, which the data set hands out as the UTF-8 bytes C3
    // A8.
    EXPECT_EQ(Value(0, 0), "Caff\xC3\xA8");
}

TEST_F(SourcePage, AWindowsExportIsFoundConvertedAndCanBeReadOtherwise)
{
    const QString source = WriteSource(QStringLiteral("excel.csv"), "nome\r\nCaff\xE8\r\n\xA4\r\n");
    ChooseSource(source);
    EXPECT_EQ(Encoding()->currentText(), QStringLiteral("Windows-1252"));
    EXPECT_TRUE(Encoding()->isEnabled());
    EXPECT_EQ(Evidence(), QStringLiteral("rilevata: la riga 2 non è UTF-8"));
    EXPECT_EQ(Value(0, 0), "Caff\xC3\xA8");
    EXPECT_EQ(Value(1, 0), "\xC2\xA4");
    EXPECT_EQ(Report().front(), QStringLiteral("2 record, 1 colonna, codifica Windows-1252."));

    ChooseEncoding(QStringLiteral("ISO-8859-15"));
    // The same byte A4 now comes out as the euro sign, which shows that the file was converted
    // again from its own bytes and not from the earlier result.
    EXPECT_EQ(Value(1, 0), "\xE2\x82\xAC");
    EXPECT_EQ(Evidence(), QStringLiteral("scelta a mano"));
    EXPECT_EQ(Find<QLabel>("Label12")->text(), source);
    EXPECT_TRUE(Enabled("BitBtn3"));

    // Read as UTF-8 the bytes stay as they are, and the check says where they are.
    ChooseEncoding(QStringLiteral("UTF-8"));
    EXPECT_EQ(Value(0, 0), "Caff\xE8");
    EXPECT_TRUE(Report().contains(QStringLiteral(
        "Record con byte non validi in UTF-8: 2 (righe 2, 3): l'importazione li rifiuterà.")))
        << Report().join(QLatin1Char('|')).toStdString();

    // "Nuovo" forgets it all.
    Form->BitBtn9Click();
    EXPECT_FALSE(Encoding()->isEnabled());
    EXPECT_TRUE(Find<QPlainTextEdit>("Memo4")->toPlainText().isEmpty());
}

TEST_F(SourcePage, TheCheckNamesWhatTheImportWouldTripOverWithItsLines)
{
    ChooseSource(WriteSource(QStringLiteral("prove.csv"),
        "\xEF\xBB\xBF"
        "codice=3;nome;prezzo unitario\r\n" // 1
        "1;Rossi;3\r\n" // 2
        "\r\n" // 3
        "2;Bianchi\r\n" // 4
        "3;Verdi;4;in pi\xC3\xB9\r\n" // 5
        "4567;\"a capo\r\nqui\";7\r\n" // 6-7
        "6;\"aperta;8\r\n" // 8
        "\x1A"));
    EXPECT_EQ(Evidence(), QStringLiteral("rilevata: il file inizia con il segno UTF-8"));
    EXPECT_EQ(Report(),
        (QStringList {
            QStringLiteral("5 record, 3 colonne, codifica UTF-8."),
            QStringLiteral("Forma del file: separatore: nessuno divide le righe in un numero "
                           "costante di valori; tenuto «;», sceglilo tu se non è quello giusto."),
            QStringLiteral("Forma del file: delimitatore di testo «\"»: 1 valore racchiuso."),
            QStringLiteral("Forma del file: la prima riga contiene i nomi delle colonne (testo "
                           "sopra numeri e date)."),
            QStringLiteral("Nomi di colonna cambiati per l'importazione: \"prezzo unitario\" → "
                           "prezzo_unitario."),
            QStringLiteral("Righe vuote saltate: 1 (riga 3)."),
            QStringLiteral(
                "Record con più valori delle colonne: 1 (riga 5): i valori in più non saranno "
                "importati."),
            QStringLiteral(
                "Record con meno valori delle colonne: 2 (righe 4, 8): i mancanti saranno vuoti."),
            QStringLiteral("Record su più righe: 1 (riga 6)."),
            QStringLiteral(
                "Virgolette aperte e mai chiuse: 1 (riga 8): il valore finisce a fine riga."),
            QStringLiteral("Colonna \"codice\": valore più lungo 4 byte (riga 6), la colonna ne "
                           "tiene 3, valori da "
                           "troncare: 1; numero intero (1.234)."),
            QStringLiteral(
                "Colonna \"nome\": valore più lungo 11 byte (riga 6), la colonna ne tiene 29."),
            QStringLiteral("Colonna \"prezzo unitario\": valore più lungo 1 byte (riga 2), la "
                           "colonna ne tiene 29; "
                           "numero intero (1.234)."),
        }))
        << Report().join(QLatin1Char('|')).toStdString();
}

// Values arrive as the file has them; the page's box trims them, and the check says where they
// begin or end with blanks. A file of only its names can go on: it makes an empty table.
TEST_F(SourcePage, ValuesAsTheFileHasThemUnlessTrimmingIsAsked)
{
    ChooseSource(WriteSource(
        QStringLiteral("spazi.csv"), "codice\tnome\tnota\r\n  AB  \t\" x \"\t\r\n\t\tfine\r\n"));
    EXPECT_EQ(Value(0, 0), "  AB  ");
    EXPECT_EQ(Value(0, 1), " x ");
    EXPECT_EQ(Value(1, 2), "fine");
    EXPECT_TRUE(Report().contains(QStringLiteral("Record con valori che iniziano o finiscono con "
                                                 "spazi: 1 (riga 2): arrivano con i loro spazi.")))
        << Report().join(QLatin1Char('|')).toStdString();
    Find<QCheckBox>("CheckBox10")->setChecked(true);
    EXPECT_EQ(Value(0, 0), "AB");
    EXPECT_EQ(Value(0, 1), " x");
    EXPECT_EQ(Value(1, 2), "fine");

    ChooseSource(WriteSource(QStringLiteral("nomi.csv"), "codice;nome\r\n"));
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 0);
    EXPECT_TRUE(Find<QPushButton>("BitBtn3")->isEnabled());
}

// A comma export with a title and a header people wrote: the shape is found and shown, the names
// the import will use are listed, and changing a control reads the file again in that shape.
TEST_F(SourcePage, TheShapeIsFoundShownAndCanBeChanged)
{
    // The title and the empty line are the two lines to skip, which leaves the third as header.
    // The amounts hold commas inside quotes, so both records have 4 values only when the quote is
    // recognised together with the separator.
    ChooseSource(WriteSource(QStringLiteral("vendite.csv"),
        "Vendite dicembre 2026\r\n"
        "\r\n"
        "Ragione sociale,Città,,Importo (€)\r\n"
        "Rossi & Figli,Milano,x,\"1.234,50\"\r\n"
        "Bianchi,Roma,y,\"99,00\"\r\n"));
    auto* delimiter = Find<QComboBox>("ComboBox2");
    auto* quote = Find<QComboBox>("ComboBox3");
    auto* skip = Find<QSpinBox>("SpinEdit1");
    auto* header = Find<QCheckBox>("CheckBox5");
    EXPECT_EQ(delimiter->currentText(), QStringLiteral(","));
    EXPECT_EQ(quote->currentText(), QStringLiteral("\""));
    EXPECT_EQ(skip->value(), 2);
    EXPECT_TRUE(header->isChecked());
    EXPECT_TRUE(delimiter->isEnabled());
    EXPECT_EQ(Find<QLabel>("Label18")->text(),
        QStringLiteral("separatore «,»: 4 valori in tutte le 2 righe"));
    EXPECT_EQ(Value(0, 3), "1.234,50");
    EXPECT_EQ(Value(1, 2), "y");
    // The third column has no name in the file, and this sentence lists only the three names that
    // were rewritten.
    EXPECT_TRUE(Report().contains(QStringLiteral(
        "Nomi di colonna cambiati per l'importazione: \"Ragione sociale\" → ragione_sociale, "
        "\"Città\" → citta, \"Importo (€)\" → importo.")))
        << Report().join(QLatin1Char('|')).toStdString();

    // No line of names: the columns are numbered and the header's line is a record.
    header->setChecked(false);
    // Unticking the box is enough to have the file read again. The two records and the former
    // header make 3, while the two skipped lines stay skipped.
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 3);
    EXPECT_EQ(Form->CsvDataSet1.Fields(0).FieldName(), "colonna_1");
    EXPECT_EQ(Value(0, 0), "Ragione sociale");
    EXPECT_EQ(skip->value(), 2);

    // Another separator: the rest is found again for it.
    delimiter->setCurrentIndex(delimiter->findText(QStringLiteral(";")));
    // As in ChooseEncoding, the signal of a user's choice has to be emitted by hand. No line of
    // the file holds a semicolon, so each becomes a single value.
    emit delimiter->activated(delimiter->currentIndex());
    EXPECT_EQ(Form->CsvDataSet1.FieldCount(), 1);
    EXPECT_TRUE(Find<QLabel>("Label18")->text().startsWith(
        QStringLiteral("separatore «;»: scelto a mano")));
}

// A large file is read on a worker thread with a progress window; cancelling it leaves the
// earlier source as it was.
TEST_F(SourcePage, ALargeFileIsReadInTheBackgroundAndCanBeCancelled)
{
    const QString small = WriteSource(QStringLiteral("piccolo.csv"), "a\r\nx\r\n");
    ChooseSource(small);
    std::string bytes = "a;b\n";
    while (bytes.size() < (12u << 20))
        bytes += "1;valore di prova\n";
    const QString large = WriteSource(QStringLiteral("grande.csv"), bytes);
    const int records = static_cast<int>((bytes.size() - 4) / 18);

    EXPECT_TRUE(ChooseCancelling(large));
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 1);
    EXPECT_EQ(Find<QLabel>("Label12")->text(), small);
    EXPECT_EQ(Form->OpenDialog1.FileName, small);

    ChooseSource(large);
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), records);
    EXPECT_EQ(Find<QLabel>("Label12")->text(), large);
    EXPECT_EQ(Report().front(),
        QStringLiteral("%1 record, 2 colonne, codifica UTF-8.")
            .arg(QLocale(QLocale::Italian).toString(records)));
}

// A file from the size given on is read in pieces, and the grid reads the records it shows:
// the same records, file lines and check as a file read whole, in every encoding.
class PiecedSource : public SourcePage,
                     public ::testing::WithParamInterface<std::string (*)(const std::string&)> {
protected:
    void TearDown() override
    {
        TForm1::SetPiecedFiles(TForm1::DefaultPiecedFileBytes, TRecordStream::DefaultPieceBytes);
        SourcePage::TearDown();
    }
    struct TSeen {
        QStringList Report;
        std::vector<std::vector<QString>> Rows;
        std::vector<int> FileLines;
        bool operator==(const TSeen&) const = default;
    };
    // What the page shows, the grid's rows read from the last to the first.
    TSeen Seen() const
    {
        TSeen seen;
        seen.Report = Report();
        TDbGridModel* grid = Find<TDBGrid>("DBGrid1")->Model();
        seen.Rows.resize(std::size_t(grid->rowCount()));
        for (int row = grid->rowCount(); row-- > 0;)
            for (int column = 0; column < grid->columnCount(); ++column)
                seen.Rows[std::size_t(row)].push_back(
                    grid->data(grid->index(row, column)).toString());
        // As the check and the run walk the records: the views told nothing meanwhile.
        Form->CsvDataSet1.DisableControls();
        const auto records = Form->SourceRecords();
        for (bool more = records->GoTo(1); more; more = records->Next())
            seen.FileLines.push_back(records->Table().FileLine());
        Form->CsvDataSet1.EnableControls();
        return seen;
    }
};

TEST_P(PiecedSource, ShowsAndChecksWhatTheWholeFileShows)
{
    const std::string text = GetParam()(MixedSourceText(30000));
    const QString source = WriteSource(QStringLiteral("grande.csv"), text);
    ChooseSource(source);
    ASSERT_FALSE(Form->SourcePieced());
    const TSeen whole = Seen();
    ASSERT_EQ(whole.Rows.size(), 30000u);
    ASSERT_EQ(whole.Rows[29999][1], QStringLiteral("Caffè %1").arg(30000 % 97));

    TForm1::SetPiecedFiles(qint64(text.size()) / 2, 16 << 10);
    ChooseSource(source);
    ASSERT_TRUE(Form->SourcePieced());
    auto* grid = Find<TDBGrid>("DBGrid1");
    ASSERT_GE(grid->Model()->RecordSource()->PieceCount(), 4u);
    EXPECT_TRUE(Seen() == whole);
    EXPECT_EQ(Form->CsvDataSet1.FieldDefs().size(), 3u);
    EXPECT_EQ(Form->SourceRecordCount(), 30000);

    // Going to a far record and back, as the scroll bar does.
    grid->setCurrentIndex(grid->Model()->index(27999, 2));
    EXPECT_EQ(grid->Model()->CurrentRow(), 27999);
    EXPECT_EQ(grid->Model()->data(grid->Model()->index(27999, 2)).toString(),
        QStringLiteral("prima riga\r\nseconda; 28000"));
    EXPECT_EQ(grid->Model()->data(grid->Model()->index(0, 0)).toString(), QStringLiteral("1"));
}

std::string AsUtf8(const std::string& text)
{
    return text;
}
const char* const EncodingNames[] = { "Utf8", "Windows1252", "Utf16" };

INSTANTIATE_TEST_SUITE_P(Encodings, PiecedSource,
    ::testing::Values(&AsUtf8, &AsWindows1252, &AsUtf16),
    [](const auto& info) { return std::string(EncodingNames[info.index]); });

// A compressed file (by gzip) read in pieces shows its content as when it is read whole.
TEST_F(PiecedSource, ACompressedFileShowsItsContent)
{
    const QString plain = WriteSource(QStringLiteral("grande.csv"), MixedSourceText(30000));
    ASSERT_EQ(std::system(("gzip -k '" + plain.toStdString() + "'").c_str()), 0);
    const QString source = plain + QStringLiteral(".gz");
    ChooseSource(source);
    ASSERT_FALSE(Form->SourcePieced());
    const TSeen whole = Seen();
    ASSERT_EQ(whole.Rows.size(), 30000u);
    TForm1::SetPiecedFiles(1 << 10, 16 << 10);
    ChooseSource(source);
    ASSERT_TRUE(Form->SourcePieced());
    EXPECT_TRUE(Seen() == whole);
}

// Read in pieces, a file of more records than the grid's window: the view holds a window of
// rows only, and the keys, the scroll bar and a far record move it over the whole file.
TEST_F(PiecedSource, TheGridShowsAWindowOfAFileLargerThanIt)
{
    const QString source = WriteSource(QStringLiteral("grande.csv"), MixedSourceText(30000));
    const int windowRows = TDbGridModel::WindowRows();
    TDbGridModel::SetWindowRows(1000);
    TForm1::SetPiecedFiles(1 << 10, 16 << 10);
    ChooseSource(source);
    ASSERT_TRUE(Form->SourcePieced());
    auto* grid = Find<TDBGrid>("DBGrid1");
    TDbGridModel* model = grid->Model();
    const auto shown = [&](int column) {
        return model->data(model->index(grid->currentIndex().row(), column)).toString();
    };
    const auto indicated = [&] {
        return model->headerData(grid->currentIndex().row(), Qt::Vertical, Qt::DisplayRole);
    };
    EXPECT_EQ(model->rowCount(), 1000);
    EXPECT_EQ(model->AllRows(), 30000);

    grid->ShowRecord(27999);
    EXPECT_EQ(model->rowCount(), 1000);
    EXPECT_EQ(model->ViewedRecord(), 27999);
    EXPECT_EQ(model->WindowBase() + grid->currentIndex().row(), 27999);
    EXPECT_EQ(shown(0), QStringLiteral("28000"));
    EXPECT_EQ(shown(2), QStringLiteral("prima riga\r\nseconda; 28000"));
    EXPECT_EQ(indicated(), QStringLiteral("\u25B6"));
    EXPECT_EQ(model->headerData(grid->currentIndex().row() + 1, Qt::Vertical, Qt::DisplayRole),
        QString());

    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(shown(0), QStringLiteral("30000"));
    EXPECT_EQ(model->ViewedRecord(), 29999);
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(model->WindowBase(), 0);
    EXPECT_EQ(model->ViewedRecord(), 0);
    EXPECT_EQ(shown(0), QStringLiteral("1"));
    EXPECT_EQ(indicated(), QStringLiteral("\u25B6"));

    // Down past the window's last row goes on to the next record.
    grid->ShowRecord(999);
    ASSERT_EQ(model->WindowBase(), 0);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(model->ViewedRecord(), 1000);
    EXPECT_EQ(shown(0), QStringLiteral("1001"));
    QTest::keyClick(grid, Qt::Key_Up);
    EXPECT_EQ(shown(0), QStringLiteral("1000"));

    // The scroll bar at the window's end moves the window on, the same records on screen.
    grid->ShowRecord(0);
    QScrollBar* bar = grid->verticalScrollBar();
    const auto top = [&] {
        const QModelIndex cell = grid->indexAt(QPoint(5, 5));
        return model->data(model->index(cell.row(), 0)).toString();
    };
    ASSERT_GT(bar->maximum(), 0);
    const QString last = QString::number(bar->maximum() + 1);
    bar->setValue(bar->maximum());
    EXPECT_GT(model->WindowBase(), 0);
    EXPECT_EQ(model->rowCount(), 1000);
    EXPECT_EQ(top(), last);
    bar->setValue(bar->minimum());
    EXPECT_EQ(model->WindowBase(), 0);

    // The bar beside the rows spans every record: wherever it is put, those records show, and
    // it follows the keys and the wheel.
    QScrollBar* records = grid->RecordBar();
    ASSERT_NE(records, nullptr);
    EXPECT_TRUE(records->isVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(records->maximum(), 30000 - (model->rowCount() - bar->maximum()));
    const auto onScreen = [&](int record) {
        const int row = record - model->WindowBase();
        return row >= 0 && row < model->rowCount()
            && grid->viewport()->rect().intersects(grid->visualRect(model->index(row, 0)));
    };
    for (const int wanted : { 20000, 999, 1000, 15432, 0 }) {
        records->setValue(wanted);
        EXPECT_EQ(top(), QString::number(wanted + 1)) << wanted;
        EXPECT_EQ(records->value(), wanted);
    }
    records->setValue(records->maximum());
    EXPECT_TRUE(onScreen(29999));
    EXPECT_EQ(model->rowCount(), 1000);
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(records->value(), 0);
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(records->value(), records->maximum());
    records->setValue(990);
    for (int turn = 0; turn < 10; ++turn) {
        QWheelEvent wheel(QPointF(5, 5), grid->viewport()->mapToGlobal(QPointF(5, 5)), QPoint(),
            QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid->viewport(), &wheel);
    }
    EXPECT_GT(records->value(), 1000);
    EXPECT_EQ(top(), QString::number(records->value() + 1));

    // A file read whole keeps the view's own bar.
    TDbGridModel::SetWindowRows(windowRows);
    ChooseSource(WriteSource(QStringLiteral("piccolo.csv"), "a\r\nx\r\n"));
    ASSERT_FALSE(Form->SourcePieced());
    EXPECT_EQ(grid->RecordBar(), nullptr);
    EXPECT_FALSE(grid->findChild<QScrollBar*>(QStringLiteral("RecordBar"))->isVisible());
}

// Cancelled while it is read, a file read in pieces leaves the source that was there.
TEST_F(PiecedSource, ReadingCancelledLeavesTheSourceAsItWas)
{
    const QString small = WriteSource(QStringLiteral("piccolo.csv"), "a\r\nx\r\n");
    ChooseSource(small);
    const QString large = WriteSource(QStringLiteral("grande.csv"), MixedSourceText(700000));
    TForm1::SetPiecedFiles(1 << 20, TRecordStream::DefaultPieceBytes);
    EXPECT_TRUE(ChooseCancelling(large));
    EXPECT_FALSE(Form->SourcePieced());
    EXPECT_EQ(Form->CsvDataSet1.RecordCount(), 1);
    EXPECT_EQ(Find<QLabel>("Label12")->text(), small);

    ChooseSource(large);
    EXPECT_TRUE(Form->SourcePieced());
    EXPECT_EQ(Form->SourceRecordCount(), 700000);
    EXPECT_EQ(Find<QLabel>("Label12")->text(), large);
}

// Written while open: the grid says so once, and shows nothing it cannot read.
TEST_F(SourcePage, APiecedFileWrittenWhileOpenIsSaidNotShown)
{
    const std::string text = MixedSourceText(30000);
    const QString source = WriteSource(QStringLiteral("grande.csv"), text);
    TForm1::SetPiecedFiles(1 << 10, 16 << 10);
    ChooseSource(source);
    ASSERT_TRUE(Form->SourcePieced());
    Dialogs.Take();
    {
        // Cut short in place, as a program that rewrites it does.
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.data(), qint64(text.size() / 2));
    }
    TDbGridModel* grid = Find<TDBGrid>("DBGrid1")->Model();
    ASSERT_GE(grid->RecordSource()->PieceCount(), 4u);
    EXPECT_FALSE(grid->data(grid->index(29999, 0)).isValid());
    EXPECT_FALSE(grid->data(grid->index(20000, 0)).isValid());
    QCoreApplication::processEvents();
    const auto shown = Dialogs.Take();
    TForm1::SetPiecedFiles(TForm1::DefaultPiecedFileBytes, TRecordStream::DefaultPieceBytes);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, QStringLiteral("Errore"));
    EXPECT_TRUE(shown[0].Text.contains(QStringLiteral("è stato modificato")))
        << shown[0].Text.toStdString();
}

} // namespace
