// Page 3 to page 4 (the table definition and the summary) and the import run of page 4: the
// window feeds the import engine, which runs on a thread of its own, and paints what it reports.

#include "porting/import_engine.h"
#include "porting/keyed_import.h"
#include "porting/name_check.h"
#include "porting/porting.h"
#include "porting/value_conversion.h"
#include "profiles/settings.h"
#include "profiles/text.h"
#include "ui/application.h"
#include "ui/background.h"
#include "ui/main_window.h"
#include "ui_main_window.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <mutex>

namespace {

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

    // Before the panel changes: lets it repaint when a frame is due.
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

// The engine's progress, handed from the engine's thread to the window's. The engine never
// waits for the window: it leaves the latest counts here and asks for one repaint at a time.
class TProgressRelay : public porting::ImportSink {
public:
    // A true `cancel` stops the run after the record in progress.
    TProgressRelay(
        QObject* receiver, const std::atomic<bool>& cancel, std::function<void()> changed)
        : FReceiver(receiver)
        , FCancel(cancel)
        , FChanged(std::move(changed))
    {
    }

    bool Progress(const porting::ImportProgress& progress) override
    {
        {
            std::lock_guard lock(FMutex);
            FLatest = progress;
        }
        // The window hears of the first records one by one, of the others at a screen's pace:
        // waking it for every record would slow the run.
        if (IsEarly(progress) || progress.Elapsed - FLastPost >= FrameSeconds) {
            FLastPost = progress.Elapsed;
            Repost();
        }
        return !FCancel;
    }

    // The run's last counts, after its end.
    void Finish(const porting::ImportProgress& progress)
    {
        {
            std::lock_guard lock(FMutex);
            FLatest = progress;
        }
        Repost();
    }

    // The records shown one by one: a short run is seen counting every record.
    static bool IsEarly(const porting::ImportProgress& progress)
    {
        return progress.Position - (progress.FirstRecord - 1) <= 64;
    }

    // Asks for one more turn of the receiver, unless one is asked for already: one at a time.
    void Repost()
    {
        if (!FPosted.exchange(true))
            QMetaObject::invokeMethod(FReceiver, FChanged, Qt::QueuedConnection);
    }

    // On the window's thread, when the change was handled.
    porting::ImportProgress Take()
    {
        FPosted = false;
        std::lock_guard lock(FMutex);
        return FLatest;
    }

private:
    QObject* FReceiver;
    const std::atomic<bool>& FCancel;
    std::function<void()> FChanged;
    std::mutex FMutex;
    porting::ImportProgress FLatest;
    std::atomic<bool> FPosted { false };
    double FLastPost = 0; // the engine's thread only
    static constexpr double FrameSeconds = 0.02;
};

} // namespace

// The panel's view of a run: the count shown climbs through the first records one turn of the
// message loop at a time, so that a short run is seen counting each; later it shows the
// engine's latest count.
class TForm1::TRunView {
public:
    TRunView(TForm1& form, const porting::ImportProgress& start)
        : FForm(form)
        , FRepaints(form.ui->MsgPanel)
        , FShown(start)
    {
        Show(start);
    }

    void Update(const porting::ImportProgress& latest)
    {
        FLatest = latest;
        if (FShown.Position >= latest.Position)
            return;
        if (TProgressRelay::IsEarly(latest)) {
            ++FShown.Position;
            FShown.Stored = std::min(latest.Stored, FShown.Stored + 1);
        } else {
            FShown = latest;
        }
        FShown.Elapsed = latest.Elapsed;
        Show(FShown);
    }
    bool Behind() const { return FShown.Position < FLatest.Position; }
    void Final(const porting::ImportProgress& last)
    {
        FLatest = last;
        FShown = last;
        FForm.ui->MsgPanel->setUpdatesEnabled(true);
        Show(last);
    }

private:
    void Show(const porting::ImportProgress& counts)
    {
        FRepaints.Next();
        FForm.ui->ProgressBar1->setValue(int(counts.Position));
        if (counts.Position > 0)
            FForm.ui->MsgPanel->setCaption(
                FromBytes(porting::StatusText(counts.Stored, counts.Total)
                    + (counts.Inserted + counts.Updated + counts.Passed > 0
                            ? " (" + porting::KeyedCountsText(counts) + ")"
                            : std::string())));
        // The rate and the time left are written in the bar.
        FForm.ui->ProgressBar1->setFormat(FromBytes(porting::RateText(counts)));
    }

    TForm1& FForm;
    TFrameRate FRepaints;
    porting::ImportProgress FShown;
    porting::ImportProgress FLatest;
};

void TForm1::Button2Click()
{
    DbQuery1.SQL() = porting::TableDefinition(porting::DialectOf(DbConnection1.Protocol()),
        ToBytes(ui->Edit1->text()), porting::DefinitionColumns(CsvDataSet1, DestinationColumns()));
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
    try {
        porting::CheckDestinationName(ToBytes(ui->Edit1->text()));
    } catch (const porting::InvalidTableName& e) {
        Dialogs().Message(QStringLiteral("Errore"), FromBytes(e.what()), TMessageKind::Error);
        ShowPage(ui->TabSheet3);
        return;
    }
    if (const QString problem = ColumnGridProblem(); !problem.isEmpty()) {
        Dialogs().Message(QStringLiteral("Errore"), problem, TMessageKind::Error);
        ShowPage(ui->TabSheet3);
        return;
    }
    // What the server would cut, refuse or mix up, said before asking it anything.
    const std::vector<std::string> nameProblems = porting::NameProblems(
        porting::DialectOf(DbConnection1.Protocol()), ToBytes(ui->Edit1->text()),
        DestinationColumns(), porting::ColumnNames(CsvDataSet1), ui->CheckBox2->isChecked());
    if (!nameProblems.empty()) {
        QString text;
        for (const std::string& problem : nameProblems)
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + FromBytes(problem);
        Dialogs().Message(QStringLiteral("Errore"), text, TMessageKind::Error);
        ShowPage(ui->TabSheet3);
        return;
    }
    if (!CheckExistingTable() || !CheckKeys()) {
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
    input.Bulk = ui->CheckBox4->isChecked();
    const std::string longText = porting::LongTextLine(porting::DialectOf(DbConnection1.Protocol()),
        porting::DefinitionColumns(CsvDataSet1, DestinationColumns()));
    ui->Memo3->clear();
    for (const std::string& line : porting::Summary(input, longText))
        ui->Memo3->appendPlainText(FromBytes(line));
    // With the types found, or into an existing table: which column gets which type.
    std::vector<porting::ImportColumn> columns = DestinationColumns();
    const bool existing = !FTableColumns.empty() && FTableColumnsKey == TableKey();
    if (existing)
        porting::FitToTable(columns, FTableColumns, porting::DialectOf(DbConnection1.Protocol()));
    if (UseTypes() || existing) {
        ui->Memo3->appendPlainText(QStringLiteral("Colonne della tabella (tabella <- file):"));
        for (const std::string& line :
            porting::ColumnLines(columns, porting::ColumnNames(CsvDataSet1)))
            ui->Memo3->appendPlainText(QStringLiteral("  ") + FromBytes(line));
    }
    // What the table holds, and how many of the file's keys it has.
    const std::vector<std::string> key = ChosenKey();
    if (porting::IsKeyed(ChosenMode()) && !key.empty()) {
        std::string names;
        for (const std::string& name : key)
            names += (names.empty() ? "" : ", ") + name;
        ui->Memo3->appendPlainText(FromBytes(
            "Modalità: " + porting::TableModeCaption(ChosenMode()) + ", chiave (" + names + ")."));
    }
    for (const std::string& line : FContentsLines)
        ui->Memo3->appendPlainText(FromBytes(line));
    if (!FMoreFiles.isEmpty())
        ui->Memo3->appendPlainText(
            QStringLiteral("Dopo questo file, nella stessa tabella e con le stesse scelte: %1.")
                .arg(FMoreFiles.join(QStringLiteral(", "))));
    ShowCommandLine();
    // Page 4's own guard would do all of this again.
    FEnteringPage4 = true;
    ShowPage(ui->TabSheet4);
    FEnteringPage4 = false;
}

std::string TForm1::RunKey() const
{
    return DbConnection1.Protocol() + '\n' + DbConnection1.HostName() + '\n'
        + std::to_string(DbConnection1.Port()) + '\n' + DbConnection1.Database() + '\n'
        + CsvDataSet1.FileName() + '\n' + ToBytes(ui->Edit1->text());
}

void TForm1::BitBtn7Click()
{
    // The same source into the same table, after a run that stored part of it: sending it
    // from the first record again would store those records twice.
    if (FInterrupted.Key == RunKey() && FInterrupted.Stored > 0
        && !Dialogs().Confirm(QStringLiteral("Import"),
            QStringLiteral("La tabella %1 contiene già %2 record di questo file, importati "
                           "dall'import interrotto. Ricominciando dal primo record saranno "
                           "inviati di nuovo. Ricominciare dal primo record?")
                .arg(FromBytes(porting::Quoted(ToBytes(ui->Edit1->text()))))
                .arg(FInterrupted.Stored)))
        return;
    if (!SourceStillAsRead(1))
        return;
    FInterrupted = {};
    Button3Click();
}

void TForm1::BitBtn11Click()
{
    if (FInterrupted.Key != RunKey() || !SourceStillAsRead(FInterrupted.NextRecord))
        return;
    Button3Click();
}

void TForm1::CheckBox4Click()
{
    // A bulk load is all or nothing: no record can be set aside while the rest stays.
    if (ui->CheckBox4->isChecked())
        ui->CheckBox3->setChecked(false);
    ui->CheckBox3->setEnabled(!ui->CheckBox4->isChecked());
}

void TForm1::BitBtn10Click()
{
    FCancelRequested = true;
}

void TForm1::Button3Click()
{
    // Bytes that are no text are never sent, nor a table made for them.
    if (!FSourceNotText.isEmpty()) {
        Dialogs().Message(QStringLiteral("Errore"), FSourceNotText, TMessageKind::Error);
        return;
    }
    porting::ImportOptions options;
    options.Table = ToBytes(ui->Edit1->text());
    options.Create = ui->CheckBox2->isChecked();
    options.Columns = DestinationColumns();
    options.Definition = DbQuery1.SQL();
    options.Empty = ui->CheckBox1->isChecked();
    options.Into = ChosenMode();
    if (porting::IsKeyed(options.Into))
        options.Key = ChosenKey();
    if (ui->CheckBox4->isChecked())
        options.Mode = porting::ImportMode::Bulk;
    options.FirstRecord = FInterrupted.NextRecord;
    options.StoredBefore = FInterrupted.Stored;
    if (ui->CheckBox3->isChecked())
        std::tie(options.RejectFile, options.RejectLog)
            = porting::RejectFilesFor(CsvDataSet1.FileName());
    const long long rejectedBefore = FInterrupted.Rejected;

    porting::ImportProgress start;
    start.Total = SourceRecordCount();
    start.FirstRecord = options.FirstRecord;
    start.Position = options.FirstRecord - 1;
    start.Stored = options.StoredBefore;
    ui->MsgPanel->setCaption(start.Position > 0
            ? FromBytes(porting::StatusText(start.Stored, start.Total))
            : QStringLiteral("Pronto"));
    ui->BitBtn11->hide();

    // The check of "Test connessione": a password that cannot be opened is never sent.
    try {
        CheckPasswordReadable();
    } catch (const EDatabaseError& e) {
        Dialogs().Message(QStringLiteral("Errore"), FromBytes(e.what()), TMessageKind::Error);
        return;
    }
    TApplication::TBusy busy(FApplication);
    porting::ImportProgress keyed = FInterrupted.Keyed;
    porting::ImportResult result;
    try {
        result = RunEngine(options, start);
    } catch (const ESourceChanged& e) {
        // Its records are no longer those checked: going on from a record would mean nothing.
        FInterrupted = {};
        FApplication.KeepRunning();
        Dialogs().Message(QStringLiteral("Errore"), FromBytes(e.what()), TMessageKind::Error);
        return;
    }
    // By a key, the counts of the runs that went on after one another add up.
    keyed.Inserted += result.Counts.Inserted;
    keyed.Updated += result.Counts.Updated;
    keyed.Passed += result.Counts.Passed;
    if (result.Outcome != porting::ImportOutcome::Completed) {
        FInterrupted.Keyed = keyed;
        ReportInterrupted(result, rejectedBefore);
        return;
    }
    FInterrupted = {};
    const long long rejected = rejectedBefore + result.Counts.Rejected;
    ui->Memo3->appendPlainText(QStringLiteral("Import terminato."));
    QString text = QStringLiteral("Import terminato.");
    if (result.Counts.Total == 0)
        text += QLatin1Char('\n') + FromBytes(porting::NoRecordsText(result, options.Table));
    if (porting::IsKeyed(options.Into)) {
        const QString counts = FromBytes("Record " + porting::KeyedCountsText(keyed) + ".");
        ui->Memo3->appendPlainText(counts);
        text += QLatin1Char('\n') + counts;
    }
    if (!options.RejectFile.empty() && rejected > 0)
        text += QStringLiteral("\nImportati %1 record, scartati %2: i record scartati sono in "
                               "%3, i motivi in %4.")
                    .arg(result.Counts.Stored)
                    .arg(rejected)
                    .arg(FromBytes(options.RejectFile), FromBytes(options.RejectLog));
    if (result.Counts.Rounded > 0)
        text += result.Counts.Rounded == 1
            ? QStringLiteral("\nArrotondato 1 valore ai decimali della colonna.")
            : QStringLiteral("\nArrotondati %1 valori ai decimali delle colonne.")
                  .arg(result.Counts.Rounded);
    Dialogs().Message(QStringLiteral("Import"), text, TMessageKind::Information);
    ui->MsgPanel->setCaption(QStringLiteral("Completato"));
    ui->BitBtn7->setEnabled(false);
    ui->BitBtn6->setEnabled(false);
    ui->BitBtn3->setEnabled(false);
    ui->BitBtn9->setEnabled(true);
    if (!FMoreFiles.isEmpty())
        ImportNextFile();
}

porting::ImportResult TForm1::RunEngine(
    const porting::ImportOptions& options, const porting::ImportProgress& start)
{
    // The page control is off for the run, the status panel's "Annulla" on.
    struct TRunControls {
        Ui::TForm1& ui;
        explicit TRunControls(Ui::TForm1& form)
            : ui(form)
        {
            ui.PageControl1->setEnabled(false);
            ui.BitBtn10->show();
            ui.ProgressBar1->setFormat(QString());
            ui.ProgressBar1->setTextVisible(true);
        }
        ~TRunControls()
        {
            ui.BitBtn10->hide();
            ui.ProgressBar1->setTextVisible(false);
            ui.PageControl1->setEnabled(true);
        }
    } controls(*ui);
    FCancelRequested = false;
    TRunView view(*this, start);
    // Receives the relay's calls: what is still queued when the run is over goes with it.
    QObject context;
    QEventLoop caughtUp;
    std::function<void()> pump;
    TProgressRelay relay(&context, FCancelRequested, [&pump] { pump(); });
    pump = [&] {
        view.Update(relay.Take());
        // Counts not shown yet come one per turn of the message loop.
        if (view.Behind())
            relay.Repost();
        else
            caughtUp.quit();
    };
    porting::ImportResult result;
    // A file read in pieces that another program wrote during the run: said when the window
    // is back.
    std::exception_ptr changed;
    {
        TControlsDisabled suspended(CsvDataSet1);
        const std::unique_ptr<porting::ImportRecords> records = SourceRecords();
        porting::ImportEngine engine(DbConnection1, *records, options);
        try {
            RunInBackground([&] { result = engine.Run(&relay); }, [this] { BitBtn10Click(); });
        } catch (const ESourceChanged&) {
            changed = std::current_exception();
            result.Counts = start;
        }
    }
    // The last counts are shown like the others before the run's end is: this queues one more
    // turn of the relay (or one is queued already), which ends the wait once all are shown.
    relay.Finish(result.Counts);
    caughtUp.exec();
    view.Final(result.Counts);
    if (changed)
        std::rethrow_exception(changed);
    return result;
}

void TForm1::ReportInterrupted(const porting::ImportResult& result, long long rejectedBefore)
{
    const porting::ImportProgress& counts = result.Counts;
    FInterrupted.Key = RunKey();
    FInterrupted.NextRecord = result.NextRecord;
    FInterrupted.Stored = counts.Stored;
    FInterrupted.Rejected = rejectedBefore + counts.Rejected;
    ui->MsgPanel->setCaption(FromBytes(porting::InterruptedText(counts.Stored, counts.Total)));
    const QString resume = QStringLiteral("Riprendi dal record %1").arg(result.NextRecord);
    const bool canResume = result.NextRecord <= counts.Total;
    if (canResume) {
        ui->BitBtn11->setText(resume);
        ui->BitBtn11->show();
    }
    const bool cancelled = result.Outcome == porting::ImportOutcome::Cancelled;
    std::string hint;
    if (canResume)
        hint = std::string(cancelled ? "Per continuare" : "Corretto il problema") + ", premi \""
            + ToBytes(resume) + "\": i record già importati non saranno inviati di nuovo"
            + (result.ConnectionLost ? " e la connessione sarà riaperta." : ".");
    QString text = FromBytes(porting::FailureText(result, ToBytes(ui->Edit1->text()), hint));
    if (const porting::ImportProgress& keyed = FInterrupted.Keyed;
        keyed.Inserted + keyed.Updated + keyed.Passed > 0)
        text += FromBytes("\nFinora record " + porting::KeyedCountsText(keyed) + ".");
    if (cancelled) {
        Dialogs().Message(QStringLiteral("Import"), text, TMessageKind::Information);
    } else {
        // The program does not end on a failed run, even when the end was asked for during
        // it: the user must see the failure and may go on from the failed record.
        FApplication.KeepRunning();
        Dialogs().Message(QStringLiteral("Errore"), text, TMessageKind::Error);
    }
}
