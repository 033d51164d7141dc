// Moving between the wizard's pages, the guards of pages 2 to 4, the source choice and "Nuovo".

#include "porting/foreign_file.h"
#include "profiles/text.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui_main_window.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <limits>

void TForm1::BitBtn1Click()
{
    if (dbsrv.RecordCount() > 0)
        ShowPage(ui->TabSheet2);
    else
        Dialogs().Notice(QStringLiteral("Nessuna connessione a database."));
}

void TForm1::BitBtn2Click()
{
    ShowPage(ui->TabSheet1);
}

void TForm1::BitBtn3Click()
{
    ShowPage(ui->TabSheet3);
}

void TForm1::BitBtn4Click()
{
    ShowPage(ui->TabSheet2);
}

void TForm1::BitBtn6Click()
{
    ShowPage(ui->TabSheet3);
}

void TForm1::TabSheet2Show()
{
    BitBtn1Click();
}

// The source guard: page 2's "Avanti" is enabled only once a source with records was chosen.
void TForm1::TabSheet3Show()
{
    if (IsEnabledFlag(ui->BitBtn3)) {
        // Names the server reserves depend on its kind, chosen on page 1.
        if (FColumnGridKey != ColumnGridKey())
            FillColumnGrid();
        return;
    }
    ShowPage(ui->TabSheet2);
    Dialogs().Message(QStringLiteral("Errore"),
        QStringLiteral("Non hai specificato nessun file da importare."), TMessageKind::Error);
}

void TForm1::TabSheet4Show()
{
    if (FEnteringPage4)
        return; // from page 3's "Avanti", which has just done what follows
    TabSheet3Show();
    if (!IsEnabledFlag(ui->BitBtn3))
        return;
    BitBtn5Click();
}

void TForm1::Button1Click()
{
    OpenDialog1.Title = QStringLiteral("Open existing file");
    const QString previous = OpenDialog1.FileName;
    if (!OpenDialog1.ExecuteMany())
        return;
    // A spreadsheet or a PDF picked instead of its CSV export: said as such, nothing read.
    QFile chosen(OpenDialog1.FileName);
    if (chosen.open(QIODevice::ReadOnly)) {
        const QByteArray head = chosen.read(64 * 1024);
        const std::string advice = porting::ForeignFileAdvice(
            std::string_view(head.constData(), std::size_t(head.size())));
        if (!advice.empty()) {
            Dialogs().Message(QStringLiteral("Errore"),
                QStringLiteral("Il file \"%1\" non è un file CSV: %2.")
                    .arg(QDir::toNativeSeparators(OpenDialog1.FileName), FromBytes(advice)),
                TMessageKind::Error);
            OpenDialog1.FileName = previous;
            return;
        }
    }
    if (!ReadSource(OpenDialog1.FileName, TTextEncoding::Detect)) {
        // Cancelled: the earlier source stays, and so does its name for the summary.
        OpenDialog1.FileName = previous;
        return;
    }
    // Several files chosen together go into the same table one after the other.
    FMoreFiles = OpenDialog1.Others;
    SourceRead();
}

void TForm1::SourceRead()
{
    const int records = static_cast<int>(
        std::min<long long>(SourceRecordCount(), std::numeric_limits<int>::max()));
    // A range of 0 to 0 would show a busy bar: an empty source shows an empty bar.
    ui->ProgressBar1->setMaximum(std::max(records, 1));
    ui->ProgressBar1->setMinimum(0);
    ui->ProgressBar1->setValue(0);
    // Whatever came before, a source with no record cannot go on, unless a line names its
    // columns: it makes an empty table.
    const bool names = CsvDataSet1.HeaderFileLine() > 0 && CsvDataSet1.FieldCount() > 0;
    ui->BitBtn3->setEnabled(records > 0 || names);
    if (records == 0 && !names)
        Dialogs().Notice(QStringLiteral("Il file da importare è vuoto."));
    ui->Label12->setText(FMoreFiles.isEmpty()
            ? OpenDialog1.FileName
            : QStringLiteral("%1 (e altri %2 file, importati dopo questo)")
                  .arg(OpenDialog1.FileName)
                  .arg(FMoreFiles.size()));
    ui->Label12->adjustSize();
}

void TForm1::BitBtn9Click()
{
    ui->BitBtn9->setEnabled(false);
    ShowPage(ui->TabSheet1);
    OpenDialog1.FileName.clear();
    FMoreFiles.clear();
    DropSourceStream();
    CsvDataSet1.Close();
    CsvDataSet1.SetFileName(std::string());
    ui->Label12->setText(QStringLiteral("File"));
    ui->Label12->adjustSize();
    ClearSourceCheck();
    ui->Edit1->clear();
    ui->Memo3->clear();
    // A new import in the same program run.
    ui->BitBtn7->setEnabled(true);
    ui->BitBtn6->setEnabled(true);
}
