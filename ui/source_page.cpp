// The source page's reading of a file: in the background when it is large, its encoding and
// its shape (separator, quote, line of names, lines skipped) found, shown and changeable, and
// the check of its records.

#include "porting/column_names.h"
#include "porting/import_records.h"
#include "porting/name_check.h"
#include "porting/porting.h"
#include "porting/source_shape.h"
#include "profiles/source_check_text.h"
#include "profiles/text.h"
#include "table/csv_format.h"
#include "ui/application.h"
#include "ui/background_work.h"
#include "ui/main_window.h"
#include "ui_main_window.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
// Files from this size on are read on a worker thread, with a progress window.
constexpr qint64 BackgroundBytes = qint64 { 8 } << 20;

// The separators and quotes the drop-downs offer; one found in a file is added to them.
const char OfferedDelimiters[] = { ';', ',', '\t', '|', ':', ' ', '#', '~', '^', '!', '*', '$' };
const char OfferedQuotes[] = { '"', '\'', rowferry::table::NoQuote };

// Selects the item holding this byte, adding it when it is not there.
void SelectByte(QComboBox* box, char byte, const std::string& caption)
{
    int at = box->findData(int(static_cast<unsigned char>(byte)));
    if (at < 0) {
        box->addItem(FromBytes(caption), int(static_cast<unsigned char>(byte)));
        at = box->count() - 1;
    }
    box->setCurrentIndex(at);
}

char SelectedByte(const QComboBox* box)
{
    return static_cast<char>(box->currentData().toInt());
}

// The records of a file read in pieces, back on the first piece when done with: only that one
// holds the file's own shape (its line of names, the lines skipped), which the page shows and a
// job saves.
class TRewoundRecords : public porting::ImportRecords {
public:
    explicit TRewoundRecords(TRecordStream& stream)
        : FStream(stream)
        , FRecords(porting::StreamRecords(stream))
    {
    }
    ~TRewoundRecords() override
    {
        try {
            FStream.GoTo(1);
        } catch (const std::exception&) {
            // Changed since the check: the next run finds it out and reads the file again.
        }
    }
    TRewoundRecords(const TRewoundRecords&) = delete;
    TRewoundRecords& operator=(const TRewoundRecords&) = delete;
    long long Count() override { return FRecords->Count(); }
    bool GoTo(long long record) override { return FRecords->GoTo(record); }
    bool Next() override { return FRecords->Next(); }
    TLineDataSet& Table() override { return FRecords->Table(); }
    int HeaderFileLine() override { return FRecords->HeaderFileLine(); }
    TTextEncoding Encoding() override { return FRecords->Encoding(); }
    std::string FileName() override { return FRecords->FileName(); }
    std::string HeaderBytes() override { return FRecords->HeaderBytes(); }
    bool ByteOrderMark() override { return FRecords->ByteOrderMark(); }

private:
    TRecordStream& FStream;
    std::unique_ptr<porting::ImportRecords> FRecords;
};

qint64 PiecedFileBytes = TForm1::DefaultPiecedFileBytes;
std::size_t PieceBytes = TRecordStream::DefaultPieceBytes;
} // namespace

void TForm1::SetPiecedFiles(qint64 fromBytes, std::size_t pieceBytes)
{
    PiecedFileBytes = fromBytes;
    PieceBytes = pieceBytes;
}

std::unique_ptr<porting::ImportRecords> TForm1::SourceRecords()
{
    if (FSourceStream)
        return std::make_unique<TRewoundRecords>(*FSourceStream);
    return porting::TableRecords(CsvDataSet1);
}

long long TForm1::SourceRecordCount() const
{
    return FSourceStream ? FSourceStream->RecordCount() : CsvDataSet1.RecordCount();
}

TEncodingDetection TForm1::SourceEncodingRead() const
{
    return FSourceStream ? FSourceStream->EncodingRead() : CsvDataSet1.EncodingRead();
}

void TForm1::DropSourceStream()
{
    if (!FSourceStream && !FGridStream)
        return;
    ui->DBGrid1->Model()->SetRecordSource(nullptr);
    FGridStream.reset();
    FGridTable.reset();
    FSourceStream.reset();
    CsvDataSet1.Close();
    CsvDataSet1.SetReadOnly(false);
}

bool TForm1::ReadSourcePieced(const std::string& fileName, TTextEncoding encoding,
    const TShapeDetection& shape, TBackgroundWork& work)
{
    // Read and checked over a table of its own, which the grid then reads: the source table
    // stays as it is until the file is read, and is left alone when the reading is cancelled.
    auto gridTable = std::make_unique<TCsvDataSet>();
    gridTable->SetFileName(fileName);
    gridTable->SetShape(shape.Shape);
    gridTable->SetSchema(porting::SourceSchema(shape.Shape, shape.Values));
    gridTable->SetEncoding(encoding);
    gridTable->SetQuotedLineBreaks(CsvDataSet1.QuotedLineBreaks());
    gridTable->SetTrimSpace(CsvDataSet1.TrimSpace());
    // Values byte for byte unless the user asks for them trimmed.
    gridTable->SetKeepBlanks(!ui->CheckBox10->isChecked());
    gridTable->SetUnnamedColumnPrefix(CsvDataSet1.UnnamedColumnPrefix());
    gridTable->SetAllowDuplicateNames(CsvDataSet1.AllowDuplicateNames());
    gridTable->SetMinFieldSize(CsvDataSet1.MinFieldSize());
    auto gridStream = std::make_unique<TRecordStream>(*gridTable, PieceBytes);
    gridStream->SetReadAhead(false);
    TSourceCheck check;
    try {
        work.Run(QStringLiteral("Lettura e controllo dei record…"),
            [&](const TBackgroundWork::TProgress& progress) {
                check = gridStream->Check({}, true, progress);
            });
        if (work.Cancelled())
            return false;
        DropSourceStream();
        CsvDataSet1.Close();
        CsvDataSet1.SetFileName(fileName);
        CsvDataSet1.SetShape(shape.Shape);
        CsvDataSet1.SetSchema(gridTable->Schema());
        CsvDataSet1.SetEncoding(encoding);
        FSourceStream = std::make_unique<TRecordStream>(CsvDataSet1, *gridStream);
    } catch (const EOpenCancelled&) {
        return false;
    } catch (const std::exception& error) {
        // As an open that fails: the table stays closed under the file's name.
        gridStream.reset();
        DropSourceStream();
        CsvDataSet1.Close();
        CsvDataSet1.SetFileName(fileName);
        ClearSourceCheck();
        if (dynamic_cast<const EDatabaseError*>(&error))
            throw;
        throw EDatabaseError(error.what());
    }
    FGridTable = std::move(gridTable);
    FGridStream = std::move(gridStream);
#ifdef __GLIBC__
    // The pieces were read and checked on other threads, whose freed memory the C library
    // keeps for them otherwise.
    malloc_trim(0);
#endif
    ui->DBGrid1->Model()->SetRecordSource(FGridStream.get());
    FSourceEncoding = encoding;
    ShowSourceCheck(check, encoding == TTextEncoding::Detect);
    ShowShape(&shape);
    FSourceStamp = SourceStamp();
    return true;
}

bool TForm1::ReadSource(const QString& path, TTextEncoding encoding, const TShapeRequest& request)
{
    const std::string fileName = FileNameBytes(path);
    TApplication::TBusy busy(FApplication);
    TBackgroundWork work(this, QFileInfo(path).size() >= BackgroundBytes);
    std::shared_ptr<TLineDataSet::TPreparedFile> prepared;
    // The shape from a sample of the file: a moment even for a large one.
    TShapeSample sample;
    TShapeDetection shape;
    if (ReadShapeSample(fileName, encoding, sample))
        shape = DetectShape(sample, request);
    if (QFileInfo(path).size() >= PiecedFileBytes)
        return ReadSourcePieced(fileName, encoding, shape, work);
    try {
        work.Run(
            QStringLiteral("Lettura del file…"), [&](const TBackgroundWork::TProgress& progress) {
                prepared = CsvDataSet1.PrepareOpen(fileName, encoding, progress, &shape.Shape);
            });
    } catch (const EOpenCancelled&) {
        return false;
    } catch (const EDatabaseError&) {
        // As an open that fails: the table stays closed under the file's name.
        CsvDataSet1.Close();
        CsvDataSet1.SetFileName(fileName);
        ClearSourceCheck();
        throw;
    }
    // Cancelled just as the reading ended: still nothing changes.
    if (work.Cancelled())
        return false;
    DropSourceStream();
    CsvDataSet1.Close();
    // Values byte for byte unless the user asks for them trimmed.
    CsvDataSet1.SetKeepBlanks(!ui->CheckBox10->isChecked());
    // The shape read (a file of zero bytes switches the line of names off: it is set again).
    CsvDataSet1.SetShape(shape.Shape);
    CsvDataSet1.SetSchema(porting::SourceSchema(shape.Shape, shape.Values));
    CsvDataSet1.SetFileName(fileName);
    CsvDataSet1.Open(prepared);
    prepared.reset();
    FSourceEncoding = encoding;

    TSourceCheck check;
    work.Run(
        QStringLiteral("Controllo dei record…"), [&](const TBackgroundWork::TProgress& progress) {
            check = CsvDataSet1.CheckRecords({}, progress);
        });
    ShowSourceCheck(check, encoding == TTextEncoding::Detect);
    ShowShape(&shape);
    FSourceStamp = SourceStamp();
    return true;
}

std::pair<qint64, QDateTime> TForm1::SourceStamp() const
{
    const QFileInfo info(OpenDialog1.FileName);
    return { info.exists() ? info.size() : -1, info.lastModified() };
}

bool TForm1::SourceStillAsRead(long long fromRecord)
{
    if (!CsvDataSet1.Active() || SourceStamp() == FSourceStamp)
        return true;
    // Read again in the shape it has now, so that what goes is what the file says today.
    TShapeRequest shape;
    shape.Delimiter = CsvDataSet1.Delimiter();
    shape.Quote = CsvDataSet1.Quote();
    shape.Header = CsvDataSet1.FirstLineAsSchema();
    shape.SkipLines = CsvDataSet1.SkipLines();
    const QString path = QDir::toNativeSeparators(OpenDialog1.FileName);
    if (!QFileInfo::exists(OpenDialog1.FileName)) {
        Dialogs().Message(QStringLiteral("Errore"),
            QStringLiteral("Il file \"%1\" non c'è più: sceglilo di nuovo nella pagina Sorgente. "
                           "Nessun dato è stato inviato.")
                .arg(path),
            TMessageKind::Error);
        return false;
    }
    if (!ReadSource(OpenDialog1.FileName, FSourceEncoding, shape))
        return false;
    SourceRead();
    // A new table's columns are sized by the file as it is now.
    Button2Click();
    QString text
        = QStringLiteral("Il file \"%1\" è cambiato da quando è stato letto: è stato letto "
                         "e controllato di nuovo.\n\n%2")
              .arg(path, ui->Memo4->toPlainText());
    const bool resuming = fromRecord > 1;
    if (resuming && fromRecord > SourceRecordCount()) {
        Dialogs().Message(QStringLiteral("Errore"),
            text
                + QStringLiteral(
                    "\n\nOra il file ha %1 record: non si può riprendere dal record %2. "
                    "Nessun dato è stato inviato.")
                      .arg(SourceRecordCount())
                      .arg(fromRecord),
            TMessageKind::Error);
        return false;
    }
    text += resuming
        ? QStringLiteral("\n\nContinuare l'import dal record %1 con il file come è ora?")
              .arg(fromRecord)
        : QStringLiteral("\n\nImportare il file come è ora?");
    return Dialogs().Confirm(QStringLiteral("Import"), text);
}

void TForm1::ShowShape(const TShapeDetection* found)
{
    {
        const QSignalBlocker quietDelimiter(ui->ComboBox2);
        const QSignalBlocker quietQuote(ui->ComboBox3);
        const QSignalBlocker quietSkip(ui->SpinEdit1);
        const QSignalBlocker quietHeader(ui->CheckBox5);
        if (ui->ComboBox2->count() == 0) {
            for (const char c : OfferedDelimiters)
                ui->ComboBox2->addItem(
                    FromBytes(porting::DelimiterName(c)), int(static_cast<unsigned char>(c)));
            for (const char c : OfferedQuotes)
                ui->ComboBox3->addItem(
                    FromBytes(porting::QuoteName(c)), int(static_cast<unsigned char>(c)));
        }
        const TFileShape shape = CsvDataSet1.Shape();
        SelectByte(ui->ComboBox2, shape.Delimiter, porting::DelimiterName(shape.Delimiter));
        SelectByte(ui->ComboBox3, shape.Quote, porting::QuoteName(shape.Quote));
        ui->SpinEdit1->setValue(shape.SkipLines);
        ui->CheckBox5->setChecked(shape.Header);
    }
    for (QWidget* control :
        { static_cast<QWidget*>(ui->ComboBox2), static_cast<QWidget*>(ui->ComboBox3),
            static_cast<QWidget*>(ui->SpinEdit1), static_cast<QWidget*>(ui->CheckBox5),
            static_cast<QWidget*>(ui->CheckBox9) })
        control->setEnabled(true);
    if (!found)
        return;
    QStringList evidence;
    for (const std::string& line : porting::ShapeEvidence(*found))
        evidence << FromBytes(line);
    // The separator's evidence beside the controls, cut to the room there: all of it is in the
    // tooltip and in the check below.
    const int room = std::max(100, ui->TabSheet2->width() - ui->Label18->x() - 4);
    ui->Label18->setText(
        ui->Label18->fontMetrics().elidedText(evidence.value(0), Qt::ElideRight, room));
    ui->Label18->adjustSize();
    ui->Label18->setToolTip(evidence.join(QLatin1Char('\n')));
    QStringList report = ui->Memo4->toPlainText().split(QLatin1Char('\n'));
    for (QString& line : evidence)
        line = QStringLiteral("Forma del file: %1.").arg(line);
    if (const QString renamed = RenamedColumnsLine(); !renamed.isEmpty())
        evidence << renamed;
    if (report.size() > 1 || !report.value(0).isEmpty()) {
        for (qsizetype i = 0; i < evidence.size(); ++i)
            report.insert(1 + i, evidence[i]);
        ui->Memo4->setPlainText(report.join(QLatin1Char('\n')));
    }
}

QString TForm1::RenamedColumnsLine() const
{
    // The names the import will give the columns, where they differ from the file's.
    const std::vector<std::string> names = porting::ColumnNames(CsvDataSet1);
    const std::vector<std::string> proposed = porting::ColumnNamesFor(
        names, porting::DialectOf(DbConnection1.Protocol()), Naming());
    QStringList renamed;
    for (std::size_t k = 0; k < names.size() && k < proposed.size(); ++k)
        if (names[k] != porting::UnquotedName(proposed[k]))
            renamed
                << QStringLiteral("\"%1\" → %2").arg(FromBytes(names[k]), FromBytes(proposed[k]));
    if (renamed.isEmpty())
        return {};
    return QStringLiteral("%1: %2.").arg(RenamedColumnsCaption, renamed.join(QStringLiteral(", ")));
}

void TForm1::ShowRenamedColumns()
{
    QStringList report = ui->Memo4->toPlainText().split(QLatin1Char('\n'));
    if (report.size() <= 1 && report.value(0).isEmpty())
        return;
    // In place of the line said before, or after the shape's lines.
    qsizetype at = -1;
    for (qsizetype i = report.size(); i-- > 0;)
        if (report[i].startsWith(RenamedColumnsCaption)) {
            report.removeAt(i);
            at = i;
        } else if (at < 0 && report[i].startsWith(QStringLiteral("Forma del file: "))) {
            at = i + 1;
        }
    if (const QString renamed = RenamedColumnsLine(); !renamed.isEmpty())
        report.insert(std::clamp<qsizetype>(at, 0, report.size()), renamed);
    ui->Memo4->setPlainText(report.join(QLatin1Char('\n')));
}

void TForm1::ShapeChange(int control)
{
    if (OpenDialog1.FileName.isEmpty())
        return;
    // The control changed and those before it are kept; what comes after is found again.
    TShapeRequest request;
    request.Delimiter = SelectedByte(ui->ComboBox2);
    if (control >= 1)
        request.Quote = SelectedByte(ui->ComboBox3);
    if (control >= 2)
        request.SkipLines = ui->SpinEdit1->value();
    if (control >= 3)
        request.Header = ui->CheckBox5->isChecked();
    if (!ReadSource(OpenDialog1.FileName, FSourceEncoding, request)) {
        // Cancelled: the controls show again what the table holds.
        ShowShape(nullptr);
        return;
    }
    SourceRead();
}

void TForm1::ShowSourceCheck(const TSourceCheck& check, bool detected)
{
    const std::vector<TTextEncoding>& offered = OfferedEncodings();
    {
        const QSignalBlocker quiet(ui->ComboBox1);
        if (ui->ComboBox1->count() == 0)
            for (TTextEncoding encoding : offered)
                ui->ComboBox1->addItem(EncodingCaption(encoding));
        const auto at = std::find(offered.begin(), offered.end(), check.Encoding.Encoding);
        ui->ComboBox1->setCurrentIndex(int(at - offered.begin()));
    }
    ui->ComboBox1->setEnabled(true);
    ui->Label14->setText(EncodingEvidence(check.Encoding, detected));
    ui->Label14->adjustSize();
    QStringList report = CheckReport(check);
    FSourceNotText = NotTextMessage(check, OpenDialog1.FileName);
    if (!FSourceNotText.isEmpty())
        report.insert(1, FSourceNotText);
    if (check.Cancelled)
        report = QStringList { QStringLiteral("Controllo dei record annullato.") };
    ui->Memo4->setPlainText(report.join(QLatin1Char('\n')));
    ShowFormats(check);
}

void TForm1::ClearSourceCheck()
{
    ui->ComboBox1->setEnabled(false);
    ui->Label14->clear();
    ui->Label18->clear();
    ui->Label18->setToolTip({});
    for (QWidget* control :
        { static_cast<QWidget*>(ui->ComboBox2), static_cast<QWidget*>(ui->ComboBox3),
            static_cast<QWidget*>(ui->SpinEdit1), static_cast<QWidget*>(ui->CheckBox5) })
        control->setEnabled(false);
    ui->Memo4->clear();
    FSourceNotText.clear();
    ShowFormats(TSourceCheck {});
}

void TForm1::ComboBox1Change(int index)
{
    const std::vector<TTextEncoding>& offered = OfferedEncodings();
    if (index < 0 || index >= int(offered.size()) || OpenDialog1.FileName.isEmpty())
        return;
    if (!ReadSource(OpenDialog1.FileName, offered[std::size_t(index)])) {
        // Cancelled: the drop-down shows again what the table holds.
        const QSignalBlocker quiet(ui->ComboBox1);
        const auto at
            = std::find(offered.begin(), offered.end(), SourceEncodingRead().Encoding);
        ui->ComboBox1->setCurrentIndex(int(at - offered.begin()));
        return;
    }
    SourceRead();
}
