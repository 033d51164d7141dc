// Page 3 to page 4 (the table definition and the summary) and the import run of page 4.

#include "porting/porting.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/text.h"
#include "ui_main_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

// Resumes the source grid's notifications on every way out of the copy loop.
class TControlsDisabled {
public:
    explicit TControlsDisabled(TLineDataSet& table)
        : FTable(table)
    {
        FTable.DisableControls();
    }
    ~TControlsDisabled() { FTable.EnableControls(); }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    TLineDataSet& FTable;
};

// The status panel shows every count, but repaints at most at a screen's pace: painting it
// after each record would cost more than sending the record. Its texts are always current.
class TFrameRate {
public:
    explicit TFrameRate(QWidget* panel)
        : FPanel(panel)
    {
        FClock.start();
    }
    ~TFrameRate() { FPanel->setUpdatesEnabled(true); }
    TFrameRate(const TFrameRate&) = delete;
    TFrameRate& operator=(const TFrameRate&) = delete;

    // Before the panel changes for the next record: lets it repaint when a frame is due.
    void Next()
    {
        const bool due = FClock.elapsed() >= FrameMilliseconds;
        if (due)
            FClock.restart();
        if (FPanel->updatesEnabled() != due)
            FPanel->setUpdatesEnabled(due);
    }

private:
    static constexpr qint64 FrameMilliseconds = 40;
    QWidget* FPanel;
    QElapsedTimer FClock;
};

} // namespace

std::vector<std::string> TForm1::SourceColumnNames() const
{
    std::vector<std::string> names;
    for (const TFieldDef& def : CsvDataSet1.FieldDefs())
        names.push_back(def.Name);
    return names;
}

void TForm1::Button2Click()
{
    std::vector<porting::Column> columns;
    for (const TFieldDef& def : CsvDataSet1.FieldDefs())
        columns.push_back({ def.Name, def.Size });
    DbQuery1.SQL() = porting::TableDefinition(
        porting::DialectOf(DbConnection1.Protocol()), ToBytes(ui->Edit1->text()), columns);
}

void TForm1::BitBtn5Click()
{
    ui->BitBtn9->setEnabled(false);
    // Page 4 is only reached with a source chosen since the last run (the source guard), so
    // this is a new import: its buttons come back, or nothing on page 4 could be pressed.
    ui->BitBtn7->setEnabled(true);
    ui->BitBtn6->setEnabled(true);
    // A name of blanks names no table either.
    if (ui->Edit1->text().trimmed().isEmpty()) {
        Dialogs().Message(QStringLiteral("Errore"),
            QStringLiteral("Non hai specificato il nome della tabella di destinazione."),
            TMessageKind::Error);
        ShowPage(ui->TabSheet3);
        return;
    }
    Button2Click();
    porting::SummaryInput input;
    input.Description = dbsrv.FieldByName("descr").AsString();
    input.Database = dbsrv.FieldByName("database").AsString();
    input.Table = ToBytes(ui->Edit1->text());
    input.SourcePath = ToBytes(OpenDialog1.FileName);
    input.Create = ui->CheckBox2->isChecked();
    input.Empty = ui->CheckBox1->isChecked();
    ui->Memo3->clear();
    for (const std::string& line : porting::Summary(input))
        ui->Memo3->appendPlainText(FromBytes(line));
    ShowPage(ui->TabSheet4);
}

void TForm1::BitBtn7Click()
{
    porting::CheckColumnNames(SourceColumnNames());
    // The check of "Test connessione": a password that cannot be opened is never sent.
    try {
        CheckPasswordReadable();
    } catch (const EDatabaseError& e) {
        Dialogs().Message(QStringLiteral("Errore"), FromBytes(e.what()), TMessageKind::Error);
        return;
    }
    TApplication::TBusy busy(FApplication);
    ui->PageControl1->setEnabled(false);
    try {
        Button3Click();
    } catch (...) {
        // A failed run gives the window back; the error box then reports the failure.
        ui->PageControl1->setEnabled(true);
        throw;
    }
    ui->MsgPanel->setCaption(QStringLiteral("Completato"));
    ui->PageControl1->setEnabled(true);
    ui->BitBtn7->setEnabled(false);
    ui->BitBtn6->setEnabled(false);
    ui->BitBtn3->setEnabled(false);
    ui->BitBtn9->setEnabled(true);
}

void TForm1::Button3Click()
{
    const std::string table = ToBytes(ui->Edit1->text());
    if (ui->CheckBox2->isChecked()) {
        // An existing table is left alone; the definition composed on entering page 4 is sent
        // only when the table is not there yet.
        const porting::TableCheck check
            = porting::CheckTableName(porting::DialectOf(DbConnection1.Protocol()), table,
                DbConnection1.StandardConformingStrings(), [this](const std::string& sql) {
                    TDbQuery probe(DbConnection1);
                    probe.SQL() = { sql };
                    return probe.ExecScalar();
                });
        if (check.Holder == porting::NameHolder::OtherObject) {
            Dialogs().Message(
                QStringLiteral("Errore"), FromBytes(check.Message), TMessageKind::Error);
            throw EAbort();
        }
        if (check.Holder == porting::NameHolder::None)
            DbQuery1.ExecSQL();
    }
    if (ui->CheckBox1->isChecked()) {
        DbQuery1.SQL() = { porting::DeleteStatement(table) };
        DbQuery1.ExecSQL();
    }

    const std::vector<std::string> columns = SourceColumnNames();
    const long long total = CsvDataSet1.RecordCount();
    long long sent = 0;
    CsvDataSet1.First();
    {
        TControlsDisabled suspended(CsvDataSet1);
        TFrameRate repaints(ui->MsgPanel);
        const bool literalBackslashes
            = CsvDataSet1.Eof() || DbConnection1.StandardConformingStrings();
        std::vector<std::string> values(columns.size());
        while (!CsvDataSet1.Eof()) {
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = CsvDataSet1.Fields(int(i)).AsString();
            DbQuery1.SQL() = porting::InsertStatement(table, columns, values, literalBackslashes);
            DbQuery1.ExecSQL();
            ++sent;
            repaints.Next();
            ui->ProgressBar1->setValue(int(sent));
            ui->MsgPanel->setCaption(FromBytes(porting::StatusText(sent, total)));
            CsvDataSet1.Next();
            FApplication.ProcessMessages();
        }
    }
    ui->Memo3->appendPlainText(QStringLiteral("Import terminato."));
    Dialogs().Message(
        QStringLiteral("Import"), QStringLiteral("Import terminato."), TMessageKind::Information);
}
