// Moving between the wizard's pages, the guards of pages 2 to 4, the source choice and "Nuovo".

#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/text.h"
#include "ui_main_window.h"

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
    if (IsEnabledFlag(ui->BitBtn3))
        return;
    ShowPage(ui->TabSheet2);
    Dialogs().Message(QStringLiteral("Errore"),
        QStringLiteral("Non hai specificato nessun file da importare."), TMessageKind::Error);
}

void TForm1::TabSheet4Show()
{
    TabSheet3Show();
    if (!IsEnabledFlag(ui->BitBtn3))
        return;
    BitBtn5Click();
}

void TForm1::Button1Click()
{
    OpenDialog1.Title = QStringLiteral("Open existing file");
    if (!OpenDialog1.Execute())
        return;
    CsvDataSet1.Close();
    // A file of zero bytes switches the table's column-name line off; every source has one.
    CsvDataSet1.SetFirstLineAsSchema(true);
    CsvDataSet1.SetFileName(FileNameBytes(OpenDialog1.FileName));
    CsvDataSet1.Open();
    const int records = CsvDataSet1.RecordCount();
    ui->ProgressBar1->setMaximum(records);
    ui->ProgressBar1->setMinimum(0);
    ui->ProgressBar1->setValue(0);
    if (records == 0)
        Dialogs().Notice(QStringLiteral("Il file da importare è vuoto."));
    else
        ui->BitBtn3->setEnabled(true);
    ui->Label12->setText(OpenDialog1.FileName);
    ui->Label12->adjustSize();
}

void TForm1::BitBtn9Click()
{
    ui->BitBtn9->setEnabled(false);
    ShowPage(ui->TabSheet1);
    OpenDialog1.FileName.clear();
    CsvDataSet1.Close();
    CsvDataSet1.SetFileName(std::string());
    ui->Label12->setText(QStringLiteral("File"));
    ui->Label12->adjustSize();
    ui->Edit1->clear();
    ui->Memo3->clear();
    // A new import in the same program run.
    ui->BitBtn7->setEnabled(true);
    ui->BitBtn6->setEnabled(true);
}
