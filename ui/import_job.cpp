// Page 3's "Modalità" and the grid's "Chiave", what page 4 says of the table before "Importa",
// and the import as a job: page 4's command line with its "Copia", "Salva lavoro…" and page 1's
// "Apri lavoro…", which fills every page from a job file.

#include "porting/import_job.h"

#include "porting/destination_check.h"
#include "porting/keyed_import.h"
#include "porting/name_check.h"
#include "porting/source_shape.h"
#include "porting/value_conversion.h"
#include "profiles/text.h"
#include "table/csv_format.h"
#include "table/text_encoding.h"
#include "ui/anchors.h"
#include "ui/application.h"
#include "ui/background.h"
#include "ui/background_work.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui_main_window.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalBlocker>
#include <QTableWidget>
#include <array>

namespace {

// The grid's columns, as destination_columns.cpp lays them out.
enum GridColumn { FileName, TableName, Type, Imported, Key };

// The order here is the order of ComboBox6's entries, so an index in the combo is an index in this
// array. Other code uses the numbers themselves: 0 for Append and 1 for Empty, in
// SetUpModeControls and ImportNextFile. Moving an entry means changing those too.
constexpr porting::TableMode kModes[] = { porting::TableMode::Append, porting::TableMode::Empty,
    porting::TableMode::Upsert, porting::TableMode::OnlyNew };

// A grid name and a key's name (either may be a stored name in quotes) for one column.
bool SameName(const QString& a, const std::string& b)
{
    // Both sides lose their quotes before they are compared, and case is ignored, so a stored
    // "Codice" in quotes meets a plain codice typed in the grid.
    return FromBytes(porting::UnquotedName(ToBytes(a)))
               .compare(FromBytes(porting::UnquotedName(b)), Qt::CaseInsensitive)
        == 0;
}

} // namespace

// Meant to run once for a window: a second call would add the captions again and connect each
// handler twice.
void TForm1::SetUpModeControls()
{
    for (const porting::TableMode mode : kModes)
        ui->ComboBox6->addItem(FromBytes(porting::TableModeCaption(mode)));
    // activated comes only from the user's choice, not from setCurrentIndex. Code that sets the
    // mode itself, as BitBtn14Click and ImportNextFile do, therefore calls ComboBox6Change after
    // it.
    connect(ui->ComboBox6, &QComboBox::activated, this,
        FApplication.Guarded(this, &TForm1::ComboBox6Change));
    // The emptying box and "Svuota e importa" are one choice.
    connect(ui->CheckBox1, &QCheckBox::toggled, this, [this](bool checked) {
        // The combo is kept silent while the box writes to it. Ticking always chooses Empty;
        // unticking goes back to Append only when Empty was the choice, so a keyed mode chosen in
        // the combo is not lost.
        const QSignalBlocker quiet(ui->ComboBox6);
        if (checked)
            ui->ComboBox6->setCurrentIndex(1);
        else if (ChosenMode() == porting::TableMode::Empty)
            ui->ComboBox6->setCurrentIndex(0);
    });
    connect(ui->BitBtn12, &QPushButton::clicked, this,
        FApplication.Guarded(this, &TForm1::BitBtn12Click));
    connect(ui->BitBtn13, &QPushButton::clicked, this,
        FApplication.Guarded(this, &TForm1::BitBtn13Click));
    connect(ui->BitBtn14, &QPushButton::clicked, this,
        FApplication.Guarded(this, &TForm1::BitBtn14Click));
    QFont fixed = ui->Memo3->font();
    ui->Memo5->setFont(fixed);
}

// An index outside kModes, such as the -1 of a combo with nothing selected, counts as Append, the
// mode that neither empties the table nor needs a key.
porting::TableMode TForm1::ChosenMode() const
{
    const int index = ui->ComboBox6->currentIndex();
    return index >= 0 && index < int(std::size(kModes)) ? kModes[index]
                                                        : porting::TableMode::Append;
}

void TForm1::ComboBox6Change(int)
{
    // The box follows the combo without its toggled handler running and writing to the combo in
    // turn. The mode is read from the combo, not from the argument, so the index must be set
    // before this is called.
    const QSignalBlocker quiet(ui->CheckBox1);
    ui->CheckBox1->setChecked(ChosenMode() == porting::TableMode::Empty);
}

// The key's columns come in the grid's row order, not in the order they were ticked or stand in an
// index. A row counts only when both "Chiave" and its import tick are set: a key column left out
// of the import is not part of the key.
std::vector<std::string> TForm1::ChosenKey() const
{
    std::vector<std::string> key;
    const QTableWidget* grid = ui->StringGrid1;
    for (int row = 0; row < grid->rowCount(); ++row)
        if (grid->item(row, Imported)->checkState() == Qt::Checked && grid->item(row, Key)
            && grid->item(row, Key)->checkState() == Qt::Checked)
            key.push_back(ToBytes(grid->item(row, TableName)->text().trimmed()));
    return key;
}

// Sets every row's tick, not just those named: rows outside the key are unticked, so an empty key
// clears the whole column. A name that matches no row is passed over in silence.
void TForm1::ShowKey(const std::vector<std::string>& key)
{
    QTableWidget* grid = ui->StringGrid1;
    const QSignalBlocker quiet(grid);
    for (int row = 0; row < grid->rowCount(); ++row) {
        const QString name = grid->item(row, TableName)->text().trimmed();
        const bool in = std::any_of(
            key.begin(), key.end(), [&](const std::string& k) { return SameName(name, k); });
        grid->item(row, Key)->setCheckState(in ? Qt::Checked : Qt::Unchecked);
    }
}

// True lets the import go on; false stops it, after a message, a cancel or a "no" to the question
// at the end. On the way it fills FContentsLines with what the table holds; these are cleared
// first, so an early return leaves none from an earlier check.
bool TForm1::CheckKeys()
{
    FContentsLines.clear();
    const porting::Dialect dialect = porting::DialectOf(DbConnection1.Protocol());
    if (!CsvDataSet1.Active() || dialect == porting::Dialect::None)
        return true;
    const porting::TableMode mode = ChosenMode();
    const std::string table = ToBytes(ui->Edit1->text());
    // FTableColumns may still describe a table chosen before. They count only while
    // FTableColumnsKey is the key of the table named now; otherwise the table is treated as one
    // that does not exist yet.
    const bool existing = !FTableColumns.empty() && FTableColumnsKey == TableKey();
    if (!existing) {
        // A table still to be made has no primary key or index to propose from, so a keyed mode
        // depends wholly on the ticks. The other modes have nothing more to check here.
        if (porting::IsKeyed(mode) && ChosenKey().empty()) {
            Dialogs().Message(QStringLiteral("Errore"),
                QStringLiteral("La tabella %1 non esiste ancora: scegli nella griglia le colonne "
                               "della chiave (\"Chiave\").")
                    .arg(FromBytes(porting::Quoted(table))),
                TMessageKind::Error);
            return false;
        }
        return true;
    }
    std::vector<porting::ImportColumn> columns = DestinationColumns();
    // The columns are fitted to the real table before anything uses them, as the proposed key, the
    // plan, the search for duplicates and the reading of the table all work from this one list.
    porting::FitToTable(columns, FTableColumns, dialect);
    std::vector<std::string> key = ChosenKey();
    TApplication::TBusy busy(FApplication);
    TBackgroundWork work(this, true);
    work.SetShowDelay(400);
    // Stays empty in the modes without a key; PlanKeys is given it all the same.
    porting::KeyCatalog catalog;
    if (porting::IsKeyed(mode)) {
        try {
            work.Run(QStringLiteral("Lettura delle chiavi della tabella…"),
                [&](const TBackgroundWork::TProgress&) {
                    catalog = porting::ReadUniqueKeys(DbConnection1, table);
                });
        } catch (const EDatabaseError&) {
            return true; // the run connects again and says what the server answered
        }
        // A cancel counts as a refusal, and is asked about before the catalog is used, which may
        // not have been read in full.
        if (work.Cancelled())
            return false;
        // Ticks made by the user win: the table's own keys are consulted for a proposal only when
        // no column is ticked.
        if (key.empty()) {
            key = porting::ProposedKey(catalog, columns, dialect);
            if (key.empty()) {
                Dialogs().Message(QStringLiteral("Errore"),
                    QStringLiteral("La tabella %1 non ha una chiave primaria né un indice univoco "
                                   "fatti di colonne importate: scegli nella griglia le colonne "
                                   "della chiave (\"Chiave\").")
                        .arg(FromBytes(porting::Quoted(table))),
                    TMessageKind::Error);
                return false;
            }
            // With the ticks set, ChosenKey gives the proposed key from now on, and so does the
            // "key" entry that WindowJob writes.
            ShowKey(key); // proposed: page 3 shows it, page 4 names it
        }
    }
    const porting::KeyPlanResult planned
        = porting::PlanKeys(dialect, mode, table, columns, key, catalog);
    // PlanKeys tells of a key it cannot use through Problem, not by an exception. Plan is used
    // only once Problem is found empty.
    if (!planned.Problem.empty()) {
        Dialogs().Message(
            QStringLiteral("Errore"), FromBytes(planned.Problem), TMessageKind::Error);
        return false;
    }
    std::vector<std::string> repeated;
    porting::TableContents contents;
    {
        TControlsDisabled suspended(CsvDataSet1);
        // The check walks the source's records, so the current position is kept to be put back. A
        // source read in pieces has no bookmark taken; -1 then means there is nothing to restore.
        const int bookmark = SourcePieced() ? -1 : CsvDataSet1.GetBookmark();
        const std::unique_ptr<porting::ImportRecords> records = SourceRecords();
        try {
            work.Run(
                QStringLiteral("Controllo delle chiavi…"), [&](const TBackgroundWork::TProgress&) {
                    // The duplicates are looked for first, so that if reading the table then fails
                    // with a database error, repeated is already filled and its warning is still
                    // shown, while contents keeps its initial state.
                    repeated = porting::DuplicateKeyProblems(*records, columns, planned.Plan);
                    contents = porting::ReadTableContents(
                        DbConnection1, *records, columns, planned.Plan);
                });
        } catch (const EDatabaseError&) {
            // What the table holds stays untold; the run says what the server answers.
        } catch (const std::runtime_error& error) {
            // The keys' check could not keep its scratch files: said, and nothing is sent.
            if (bookmark >= 0)
                CsvDataSet1.GotoBookmark(bookmark);
            // The position is put back before the message, as this branch returns without reaching
            // the restore below. The database error's branch does reach it.
            Dialogs().Message(
                QStringLiteral("Errore"), FromBytes(error.what()), TMessageKind::Error);
            return false;
        }
        if (bookmark >= 0)
            CsvDataSet1.GotoBookmark(bookmark);
    }
    if (work.Cancelled())
        return false;
    // Set before the question below, so the lines are there whatever the user answers.
    FContentsLines
        = porting::ContentsLines(contents, table, mode, &planned.Plan, SourceRecordCount());
    // Neither a key without a unique index behind it nor repeated keys in the file forbids the
    // import. Both go into one question, and with neither there is no question at all.
    const std::string warning = porting::NoUniqueKeyWarning(planned.Plan);
    if (warning.empty() && repeated.empty())
        return true;
    QString text = FromBytes(warning);
    if (!repeated.empty()) {
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QStringLiteral("Record del file con la stessa chiave:");
        for (const std::string& line : repeated)
            text += QLatin1Char('\n') + FromBytes(line);
    }
    // The answer is the method's result: "no" stops the import just as an error does.
    return Dialogs().Confirm(
        QStringLiteral("Destinazione"), text + QStringLiteral("\nContinuare comunque?"));
}

// Turns the window's state into job entries. Both the command line of page 4 and the saved file
// are made from this list, so they say the same, and BitBtn14Click reads the same names back: an
// entry added or renamed here needs its counterpart there. With no source open the list ends after
// profile, file and table.
std::vector<porting::JobEntry> TForm1::WindowJob()
{
    std::vector<porting::JobEntry> job;
    // Without a second argument the entry is a bare switch, like "header". That differs from an
    // entry whose value is an empty string, like "profile" when no profile list is open.
    const auto add = [&](std::string name, std::optional<std::string> value = std::nullopt) {
        job.push_back({ std::move(name), std::move(value) });
    };
    add("profile", dbsrv.Active() ? dbsrv.FieldByName("descr").AsString() : std::string());
    add("file", ToBytes(OpenDialog1.FileName));
    add("table", ToBytes(ui->Edit1->text().trimmed()));
    if (!CsvDataSet1.Active())
        return job;
    add("encoding", std::string(EncodingName(SourceEncodingRead().Encoding)));
    const TFileShape shape = CsvDataSet1.Shape();
    // Tab and "no quote" are written as words, since neither reads well as a character; any other
    // delimiter or quote is written as itself, e.g. ";".
    add("delimiter", shape.Delimiter == '\t' ? "tab" : std::string(1, shape.Delimiter));
    add("quote", shape.Quote == rowferry::table::NoQuote ? "none" : std::string(1, shape.Quote));
    add("skip-lines", std::to_string(shape.SkipLines));
    add(shape.Header ? "header" : "no-header");
    add("numbers", ui->ComboBox4->currentIndex() == 1 ? "intl" : "it");
    // Dates pinned by the user are written by the combo's index: 0 is dmy, 1 mdy, 2 ymd, the
    // mapping BitBtn14Click reverses. Otherwise the order is taken from the columns' formats, and
    // when they show none, no entry is written.
    if (FDatesPinned && ui->ComboBox5->currentIndex() >= 0)
        add("dates",
            std::array { "dmy", "mdy", "ymd" }[std::size_t(ui->ComboBox5->currentIndex())]);
    else if (std::optional<std::string> dates = porting::DatesShown(ColumnFormats()))
        add("dates", std::move(*dates));
    if (ui->CheckBox7->isChecked())
        add("two-digit-years");
    if (Naming() == porting::ColumnNaming::AsWritten)
        add("names", "as-written");
    // The grid against what it proposes: the names changed, the columns left out.
    const std::vector<std::string> fileNames = porting::ColumnNames(CsvDataSet1);
    // The proposal must be made with the same dialect and naming as the window has now, or
    // untouched names would look like changed ones.
    const std::vector<porting::ImportColumn> proposed = porting::ProposedColumns(
        CsvDataSet1, porting::DialectOf(DbConnection1.Protocol()), Naming());
    const QTableWidget* grid = ui->StringGrid1;
    // Grid rows, proposals and file names go by the same index. A file column Cod proposed as cod
    // but named codice in the grid gives column "Cod=codice"; one left at cod gives nothing. A
    // column left out gives only "skip-column", whatever its name in the grid.
    for (int row = 0; row < grid->rowCount() && std::size_t(row) < proposed.size(); ++row) {
        const std::string name = ToBytes(grid->item(row, TableName)->text().trimmed());
        if (grid->item(row, Imported)->checkState() != Qt::Checked)
            add("skip-column", fileNames[std::size_t(row)]);
        else if (name != proposed[std::size_t(row)].Name)
            add("column", fileNames[std::size_t(row)] + "=" + name);
    }
    // Types written by hand in the grid over those it proposes.
    if (UseTypes()) {
        const std::vector<TValueFormat> formats = ColumnFormats();
        for (int row = 0; row < grid->rowCount() && std::size_t(row) < fileNames.size(); ++row) {
            // Runs of spaces are reduced to one before the comparison, so stray spacing in a cell
            // does not by itself make a type count as written by hand.
            const std::string type = ToBytes(grid->item(row, Type)->text().simplified());
            if (grid->item(row, Imported)->checkState() == Qt::Checked
                && type != ProposedColumnType(row, true, formats))
                add("type", fileNames[std::size_t(row)] + "=" + type);
        }
    }
    if (ui->CheckBox2->isChecked())
        add("create");
    if (UseTypes())
        add("types");
    if (ui->CheckBox8->isChecked())
        add("round");
    add("mode", porting::TableModeName(ChosenMode()));
    // Key ticks are written only for a keyed mode, joined by commas: codice and anno become
    // "codice,anno". With no tick there is no entry.
    if (porting::IsKeyed(ChosenMode()) && !ChosenKey().empty()) {
        std::string key;
        for (const std::string& name : ChosenKey())
            key += (key.empty() ? "" : ",") + name;
        add("key", key);
    }
    if (ui->CheckBox3->isChecked())
        add("skip-rejects");
    if (ui->CheckBox4->isChecked())
        add("bulk");
    // All the file's columns, those left out included. BitBtn14Click compares them with the file
    // it opens, to refuse one whose columns have changed since.
    add("file-columns", porting::JoinNames(fileNames));
    return job;
}

// Built anew from the window at each call; the text does not follow later changes until this is
// called again.
void TForm1::ShowCommandLine()
{
    ui->Memo5->setPlainText(FromBytes(porting::JobCommandLine(WindowJob())));
}

// Copies the text as it stands in the memo, without building it again.
void TForm1::BitBtn12Click()
{
    QGuiApplication::clipboard()->setText(ui->Memo5->toPlainText());
}

void TForm1::BitBtn13Click()
{
    // Proposes the source's name with its extension replaced: clienti.csv gives clienti.job. With
    // no dot the ending is simply added.
    QString start = OpenDialog1.FileName;
    if (const qsizetype dot = start.lastIndexOf(QLatin1Char('.')); dot > 0)
        start = start.left(dot);
    const std::optional<QString> path
        = Dialogs().SaveFile(QStringLiteral("Salva lavoro"), start + QStringLiteral(".job"));
    if (!path)
        return;
    const QByteArray text = QByteArray::fromStdString(porting::JobText(WindowJob()));
    QFile file(*path);
    // QFile buffers what is written, so a full disk may show only at flush. Checking the count and
    // the flush keeps the message below from reporting as saved a job that was not written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()
        || !file.flush()) {
        Dialogs().Message(QStringLiteral("Errore"),
            QStringLiteral("Il lavoro \"%1\" non si può scrivere: %2.")
                .arg(*path, file.errorString()),
            TMessageKind::Error);
        return;
    }
    Dialogs().Message(QStringLiteral("Lavoro"),
        QStringLiteral("Lavoro salvato in %1.\nPer eseguirlo dalla riga di comando: rowferry "
                       "import --job %1")
            .arg(*path),
        TMessageKind::Information);
}

// Applies the job in the pages' order, which matters: reading the file proposes the grid anew, so
// names, ticks and types can be set only afterwards. It stops at the first step that fails, and
// what earlier steps have set stays in the window.
void TForm1::BitBtn14Click()
{
    const std::optional<QString> path = Dialogs().OpenFile(QStringLiteral("Apri lavoro"), {});
    if (!path)
        return;
    // Returns nothing, so "return fail(...)" both shows the message and leaves the method. The
    // reason must bring its own full stop.
    const auto fail = [&](const QString& why) {
        Dialogs().Message(QStringLiteral("Errore"),
            QStringLiteral("Il lavoro \"%1\" non si può aprire: %2").arg(*path, why),
            TMessageKind::Error);
    };
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString() + QLatin1Char('.'));
    const QByteArray bytes = file.readAll();
    std::vector<porting::JobEntry> job;
    try {
        job = porting::ParseJob(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    } catch (const std::runtime_error& e) {
        return fail(FromBytes(e.what()) + QLatin1Char('.'));
    }
    // The first entry of that name. A bare switch gives an empty string and a missing entry gives
    // nullopt, so has_value() tells whether a switch is in the job.
    const auto value = [&](std::string_view name) -> std::optional<std::string> {
        for (const porting::JobEntry& entry : job)
            if (entry.Name == name)
                return entry.Value.value_or(std::string());
        return std::nullopt;
    };
    // For the names that may be repeated, such as "column" and "type": every value in the job's
    // order, with entries that have no value left out.
    const auto all = [&](std::string_view name) {
        std::vector<std::string> values;
        for (const porting::JobEntry& entry : job)
            if (entry.Name == name && entry.Value)
                values.push_back(*entry.Value);
        return values;
    };
    // Page 1: the profile by its description.
    const std::string profile = value("profile").value_or("");
    bool found = false;
    // Next is called only while nothing matches, so the loop leaves dbsrv on the profile found.
    // That current record is the one WindowJob later names.
    for (dbsrv.First(); !found && !dbsrv.Eof();) {
        found = dbsrv.FieldByName("descr").AsString() == profile;
        if (!found)
            dbsrv.Next();
    }
    if (!found)
        return fail(QStringLiteral("il profilo %1 non è nella lista delle connessioni.")
                        .arg(FromBytes(porting::Quoted(profile))));
    // Page 2: the file in the job's shape and encoding.
    const QString source = FromBytes(value("file").value_or(""));
    TTextEncoding encoding = TTextEncoding::Detect;
    if (const auto name = value("encoding"))
        encoding = EncodingFromName(*name).value_or(TTextEncoding::Detect);
    // Only what the job names is set in the request; the other fields keep their initial state.
    TShapeRequest request;
    if (const auto delimiter = value("delimiter"))
        request.Delimiter = porting::DelimiterFromName(*delimiter);
    if (const auto quote = value("quote"))
        request.Quote = porting::QuoteFromName(*quote);
    // atoi gives 0 for text that does not start with a number, so such an entry skips no lines.
    if (const auto skip = value("skip-lines"))
        request.SkipLines = std::atoi(skip->c_str());
    if (value("header"))
        request.Header = true;
    // Looked at after "header", so it prevails if a job holds both.
    if (value("no-header"))
        request.Header = false;
    const QString previous = OpenDialog1.FileName;
    try {
        OpenDialog1.FileName = source;
        // The dialog's name is changed before the reading and put back if the reading returns
        // false or throws, so the window does not name a file it did not read.
        if (!ReadSource(source, encoding, request)) {
            OpenDialog1.FileName = previous;
            return;
        }
    } catch (const EDatabaseError& e) {
        OpenDialog1.FileName = previous;
        return fail(FromBytes(e.what()));
    }
    SourceRead();
    ShowPage(ui->TabSheet2);
    // Compared after page 2 is shown, so a refusal leaves the user looking at the file as it was
    // read. A job without this entry is not compared.
    if (const auto saved = value("file-columns")) {
        const std::string changed = porting::ColumnsChanged(
            porting::SplitNames(*saved), porting::ColumnNames(CsvDataSet1));
        if (!changed.empty())
            return fail(QStringLiteral("il file %1 non corrisponde al lavoro. %2")
                            .arg(source, FromBytes(changed)));
    }
    if (const auto numbers = value("numbers"))
        ui->ComboBox4->setCurrentIndex(*numbers == "intl" ? 1 : 0);
    if (const auto dates = value("dates")) {
        // Anything other than mdy or ymd is taken as dmy. Pinning the choice makes WindowJob write
        // back this order, not one taken from the columns' formats.
        const int index = *dates == "mdy" ? 1 : *dates == "ymd" ? 2 : 0;
        ui->ComboBox5->setCurrentIndex(index);
        FDatesPinned = true;
    }
    // These boxes are set both ways: a switch missing from the job unticks its box, so nothing of
    // the window's earlier state mixes with the job.
    ui->CheckBox7->setChecked(value("two-digit-years").has_value());
    ui->CheckBox9->setChecked(value("names") == std::optional<std::string>("as-written"));
    // Page 3.
    ui->Edit1->setText(FromBytes(value("table").value_or("")));
    ui->CheckBox2->setChecked(value("create").has_value());
    ui->CheckBox6->setChecked(value("types").has_value());
    ui->CheckBox8->setChecked(value("round").has_value());
    ui->CheckBox4->setChecked(value("bulk").has_value());
    CheckBox4Click();
    // Set after "bulk" and its handler because it depends on them: in a job with both switches,
    // "bulk" holds and this box stays unticked.
    ui->CheckBox3->setChecked(value("skip-rejects").has_value() && !ui->CheckBox4->isChecked());
    const porting::TableMode mode
        = porting::TableModeFromName(value("mode").value_or("append"))
              .value_or(value("empty") ? porting::TableMode::Empty : porting::TableMode::Append);
    ui->ComboBox6->setCurrentIndex(
        int(std::find(std::begin(kModes), std::end(kModes), mode) - std::begin(kModes)));
    // setCurrentIndex does not emit activated, so the emptying box is brought into line by hand.
    ComboBox6Change(ui->ComboBox6->currentIndex());
    const std::vector<std::string> fileNames = porting::ColumnNames(CsvDataSet1);
    QTableWidget* grid = ui->StringGrid1;
    // Finds a column by its name in the file or by the one the grid shows at that moment, row by
    // row, and gives -1 for neither. The index into fileNames relies on the grid having one row
    // for each column of the file.
    const auto row = [&](const std::string& name) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (fileNames[std::size_t(r)] == name
                || ToBytes(grid->item(r, TableName)->text()) == name)
                return r;
        return -1;
    };
    {
        // The grid is silent while cells change one by one; ShowColumnTypes below brings the types
        // up to date once for all of them.
        const QSignalBlocker quiet(grid);
        for (const std::string& pair : all("column")) {
            // Split at the first equals sign: "Cod=codice" renames Cod to codice. A pair without
            // one, or for a column not in the file, is passed over.
            const std::size_t equals = pair.find('=');
            if (const int r = row(pair.substr(0, equals)); r >= 0 && equals != std::string::npos)
                grid->item(r, TableName)->setText(FromBytes(pair.substr(equals + 1)));
        }
        for (const std::string& name : all("skip-column"))
            if (const int r = row(name); r >= 0)
                grid->item(r, Imported)->setCheckState(Qt::Unchecked);
    }
    std::vector<std::string> key;
    if (const auto names = value("key"))
        for (const std::string& name : porting::SplitNames([&] {
                 // WindowJob joins the key with commas, while SplitNames is given semicolons here:
                 // "codice,anno" goes in as "codice;anno".
                 std::string list = *names;
                 std::replace(list.begin(), list.end(), ',', ';');
                 return list;
             }()))
            key.push_back(name);
    ShowKey(key);
    ShowColumnTypes();
    std::vector<std::pair<std::string, std::string>> types;
    // Split at the last equals sign, so a column name may hold one: "a=b=integer" is column a=b
    // with type integer. A pair with nothing before the sign is dropped.
    for (const std::string& pair : all("type"))
        if (const std::size_t equals = pair.rfind('='); equals != std::string::npos && equals > 0)
            types.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
    // After ShowColumnTypes, so that the job's own types are laid over the proposed ones and not
    // replaced by them.
    SetColumnTypes(types);
    ShowPage(ui->TabSheet3);
}

// Takes the first of FMoreFiles, which must not be empty, reads it the way the file before it was
// read, puts the grid back, checks it and starts it through Button3Click. Any failure empties
// FMoreFiles, so the files after it are not tried.
void TForm1::ImportNextFile()
{
    // The grid as the user set it, kept over the next file's reading, which proposes anew.
    struct TRow {
        QString Name;
        Qt::CheckState Imported, Key;
    };
    std::vector<TRow> rows;
    QTableWidget* grid = ui->StringGrid1;
    for (int row = 0; row < grid->rowCount(); ++row)
        rows.push_back({ grid->item(row, TableName)->text(),
            grid->item(row, Imported)->checkState(), grid->item(row, Key)->checkState() });
    // Names and shape are taken from the source still open, before ReadSource replaces it. The
    // shape is then imposed on the next file, so that all are split alike.
    const std::vector<std::string> names = porting::ColumnNames(CsvDataSet1);
    const TFileShape shape = CsvDataSet1.Shape();
    TShapeRequest request;
    request.Delimiter = shape.Delimiter;
    request.Quote = shape.Quote;
    request.Header = shape.Header;
    request.SkipLines = shape.SkipLines;
    const QString next = FMoreFiles.takeFirst();
    const QString previous = OpenDialog1.FileName;
    try {
        OpenDialog1.FileName = next;
        if (!ReadSource(next, FSourceEncoding, request)) {
            OpenDialog1.FileName = previous;
            FMoreFiles.clear();
            return;
        }
    } catch (const EDatabaseError& e) {
        FMoreFiles.clear();
        Dialogs().Message(QStringLiteral("Errore"),
            QStringLiteral("Il file %1 non si può leggere:\n%2").arg(next, FromBytes(e.what())),
            TMessageKind::Error);
        return;
    }
    SourceRead();
    const std::string changed = porting::ColumnsChanged(names, porting::ColumnNames(CsvDataSet1));
    // An empty text from ColumnsChanged means the columns are the same. A file with no records is
    // refused too, with a reason of its own.
    if (!changed.empty() || SourceRecordCount() == 0) {
        // Copied before the list is cleared, so the message can name the files left behind. The
        // current one is not among them, since takeFirst removed it, and is named separately.
        const QStringList left = FMoreFiles;
        FMoreFiles.clear();
        Dialogs().Message(QStringLiteral("Errore"),
            QStringLiteral("Il file %1 non è stato importato. %2%3")
                .arg(next,
                    changed.empty() ? QStringLiteral("Il file è vuoto.") : FromBytes(changed),
                    left.isEmpty() ? QString()
                                   : QStringLiteral("\nNon importati: %1.")
                                         .arg(left.join(QStringLiteral(", ")))),
            TMessageKind::Error);
        return;
    }
    {
        const QSignalBlocker quiet(grid);
        // Rows are matched by position alone, which holds because the columns were just found to
        // be the same as the previous file's.
        for (int row = 0; row < grid->rowCount() && std::size_t(row) < rows.size(); ++row) {
            grid->item(row, TableName)->setText(rows[std::size_t(row)].Name);
            grid->item(row, Imported)->setCheckState(rows[std::size_t(row)].Imported);
            grid->item(row, Key)->setCheckState(rows[std::size_t(row)].Key);
        }
    }
    ShowColumnTypes();
    // The table was made, and emptied, before the first file.
    ui->CheckBox2->setChecked(false);
    // Left at Empty, this file would wipe out the rows of the one before. Index 0 is Append, and
    // ComboBox6Change unticks the emptying box, as setCurrentIndex does not emit activated. The
    // keyed modes stay as they are.
    if (ChosenMode() == porting::TableMode::Empty) {
        ui->ComboBox6->setCurrentIndex(0);
        ComboBox6Change(0);
    }
    // Each file's values tried against the table, and its keys looked at, as the first file's
    // were on page 3: what would not fit is said before anything of it is sent.
    if (!CheckExistingTable() || !CheckKeys()) {
        QStringList left = FMoreFiles;
        FMoreFiles.clear();
        // Here the current file counts among those not imported, so it goes back to the head of
        // the list for the log.
        left.prepend(next);
        ui->Memo3->appendPlainText(
            QStringLiteral("Non importati: %1.").arg(left.join(QStringLiteral(", "))));
        return;
    }
    ui->Memo3->appendPlainText(QStringLiteral("File successivo: %1").arg(next));
    ui->BitBtn7->setEnabled(true);
    ui->BitBtn6->setEnabled(true);
    // Last, once both checks have passed and the log has named the file, so that whatever is
    // logged from here on stands under its name.
    Button3Click();
}
