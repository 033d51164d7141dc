// The source page's reading of a file: in the background when it is large, its encoding shown
// and changeable, and the check of its records.

#include "porting/porting.h"
#include "ui/application.h"
#include "ui/background_work.h"
#include "ui/main_window.h"
#include "ui/source_check_text.h"
#include "ui/text.h"
#include "ui_main_window.h"

#include <QFileInfo>
#include <QSignalBlocker>
#include <algorithm>

namespace {
// Files from this size on are read on a worker thread, with a progress window.
constexpr qint64 BackgroundBytes = qint64 { 8 } << 20;
} // namespace

bool TForm1::ReadSource(const QString& path, TTextEncoding encoding)
{
    const std::string fileName = FileNameBytes(path);
    TApplication::TBusy busy(FApplication);
    TBackgroundWork work(this, QFileInfo(path).size() >= BackgroundBytes);
    std::shared_ptr<TLineDataSet::TPreparedFile> prepared;
    try {
        work.Run(
            QStringLiteral("Lettura del file…"), [&](const TBackgroundWork::TProgress& progress) {
                prepared = CsvDataSet1.PrepareOpen(fileName, encoding, progress);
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
    CsvDataSet1.Close();
    // A file of zero bytes switches the table's column-name line off; every source has one.
    CsvDataSet1.SetFirstLineAsSchema(true);
    CsvDataSet1.SetFileName(fileName);
    CsvDataSet1.Open(prepared);
    prepared.reset();

    TSourceCheck check;
    work.Run(
        QStringLiteral("Controllo dei record…"), [&](const TBackgroundWork::TProgress& progress) {
            check = CsvDataSet1.CheckRecords(porting::IsPlainIdentifier, progress);
        });
    ShowSourceCheck(check, encoding == TTextEncoding::Detect);
    return true;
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
    if (check.Cancelled)
        report = QStringList { QStringLiteral("Controllo dei record annullato.") };
    ui->Memo4->setPlainText(report.join(QLatin1Char('\n')));
    ShowFormats(check);
}

void TForm1::ClearSourceCheck()
{
    ui->ComboBox1->setEnabled(false);
    ui->Label14->clear();
    ui->Memo4->clear();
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
            = std::find(offered.begin(), offered.end(), CsvDataSet1.EncodingRead().Encoding);
        ui->ComboBox1->setCurrentIndex(int(at - offered.begin()));
        return;
    }
    SourceRead();
}
