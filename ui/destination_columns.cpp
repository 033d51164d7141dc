// The formats found in the source (page 2's choices of number style and date order) and the
// destination's columns (page 3's grid): each file column's name in the table, its type and
// whether it is imported.

#include "porting/destination_check.h"
#include "porting/name_check.h"
#include "porting/value_conversion.h"
#include "profiles/text.h"
#include "ui/application.h"
#include "ui/background.h"
#include "ui/background_work.h"
#include "ui/main_window.h"
#include "ui_main_window.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>

namespace {

// Column numbers of StringGrid1, in the order of the header labels set below. They are plain ints
// so that they can be passed straight to the grid's calls. A new column needs its label, the
// column count of 5 and a cell in each row FillColumnGrid builds, because other methods use
// grid->item without testing for null.
enum GridColumn { FileName, TableName, Type, Imported, Key };

// Indexed by the current row of ComboBox5, so it must keep the order of that list's items: row 1,
// "mm/gg/aaaa", gives MonthDayYear.
const TDateOrder kDateOrders[]
    = { TDateOrder::DayMonthYear, TDateOrder::MonthDayYear, TDateOrder::YearMonthDay };

} // namespace

// Meant to run once per window: a second call would add the list items and the connections again.
void TForm1::SetUpColumnControls()
{
    // The positions carry the meaning: ShowFormats selects row 0 for Italian and 1 for
    // international, and ColumnFormats reads them back the same way.
    ui->ComboBox4->addItems(
        { QStringLiteral("1.234,56 (italiano)"), QStringLiteral("1,234.56 (internazionale)") });
    ui->ComboBox5->addItems({ QStringLiteral("gg/mm/aaaa"), QStringLiteral("mm/gg/aaaa"),
        QStringLiteral("aaaa-mm-gg") });
    QTableWidget* grid = ui->StringGrid1;
    grid->setColumnCount(5);
    grid->setHorizontalHeaderLabels(
        { QStringLiteral("Colonna nel file"), QStringLiteral("Colonna nella tabella"),
            QStringLiteral("Tipo"), QStringLiteral("Importata"), QStringLiteral("Chiave") });
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->verticalHeader()->hide();
    grid->setColumnWidth(FileName, 175);
    grid->setColumnWidth(TableName, 175);
    grid->setColumnWidth(Type, 150);
    grid->setColumnWidth(Imported, 80);
    // The toggled signal comes only with a change, so the state CheckBox6 starts in is set here by
    // hand.
    ui->CheckBox6->setEnabled(ui->CheckBox2->isChecked());
    connect(ui->CheckBox2, &QCheckBox::toggled, this,
        FApplication.Guarded(this, &TForm1::CheckBox2Click));
    connect(ui->CheckBox6, &QCheckBox::toggled, this,
        FApplication.Guarded(this, &TForm1::CheckBox6Click));
    // Both lists use activated, which Qt sends for a choice by the user and not for
    // setCurrentIndex. A date order set by ShowFormats therefore never counts as chosen by hand.
    connect(ui->ComboBox4, &QComboBox::activated, this,
        FApplication.Guarded(this, &TForm1::ComboBox4Change));
    connect(ui->ComboBox5, &QComboBox::activated, this,
        FApplication.Guarded(this, &TForm1::ComboBox5Change));
    // Dates with two-digit years are read as dates only when the user says so.
    connect(ui->CheckBox7, &QCheckBox::toggled, this,
        FApplication.Guarded(this, &TForm1::CheckBox6Click));
    connect(ui->CheckBox9, &QCheckBox::toggled, this,
        FApplication.Guarded(this, &TForm1::CheckBox9Click));
    // A file column paired with another table column by hand shows that column's type.
    connect(grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == TableName)
            ShowColumnTypes();
    });
}

// Takes over the result of a source check: keeps each column's tally, sets the lists to what was
// found and rebuilds the grid. A check without columns turns the three controls off and leaves no
// tallies, so the types fall back to text.
void TForm1::ShowFormats(const TSourceCheck& check)
{
    // One tally per file column, in file order. ColumnFormats keeps this order, which is why grid
    // row n can use formats[n].
    FColumnValues.clear();
    for (const TSourceCheck::TColumn& column : check.Columns)
        FColumnValues.push_back(column.Values);
    const QSignalBlocker quietNumbers(ui->ComboBox4);
    const QSignalBlocker quietDates(ui->ComboBox5);
    ui->ComboBox4->setCurrentIndex(check.Numbers == TNumberStyle::Italian ? 0 : 1);
    // The order the file's slashed dates were found in; day first when none tells.
    TDateOrder order = TDateOrder::DayMonthYear;
    // One month-first column is enough to select "mm/gg/aaaa" for the file, even when other
    // columns are day first. Year-first columns do not affect the choice.
    for (const TSourceCheck::TColumn& column : check.Columns)
        if ((column.Format.Kind == TValueKind::Date || column.Format.Kind == TValueKind::DateTime)
            && column.Format.Dates == TDateOrder::MonthDayYear)
            order = TDateOrder::MonthDayYear;
    ui->ComboBox5->setCurrentIndex(order == TDateOrder::DayMonthYear ? 0 : 1);
    // Cleared before the grid is filled: filling it calls ColumnFormats, which would otherwise
    // force a date order pinned for an earlier file onto this one.
    FDatesPinned = false;
    for (QWidget* box : { static_cast<QWidget*>(ui->ComboBox4),
             static_cast<QWidget*>(ui->ComboBox5), static_cast<QWidget*>(ui->CheckBox7) })
        box->setEnabled(!check.Columns.empty());
    FillColumnGrid();
}

// Works the formats out again from the stored tallies at each call, so a change of number style,
// date order or CheckBox7 takes effect without reading the file again. Without a pinned order,
// Format gets no date order and has only the tally to go by.
std::vector<TValueFormat> TForm1::ColumnFormats() const
{
    const TNumberStyle style
        = ui->ComboBox4->currentIndex() == 1 ? TNumberStyle::International : TNumberStyle::Italian;
    std::optional<TDateOrder> dates;
    // A list with nothing selected has index -1, which must not reach the array.
    if (FDatesPinned && ui->ComboBox5->currentIndex() >= 0)
        dates = kDateOrders[ui->ComboBox5->currentIndex()];
    std::vector<TValueFormat> formats;
    for (const TValueTally& values : FColumnValues)
        formats.push_back(values.Format(style, dates, ui->CheckBox7->isChecked()));
    return formats;
}

// Rebuilds every row from the open file, which drops names, types and ticks set by hand.
// DestinationColumns calls it only when ColumnGridKey has changed.
void TForm1::FillColumnGrid()
{
    QTableWidget* grid = ui->StringGrid1;
    // The itemChanged handler must stay quiet here: it would run ShowColumnTypes on rows whose
    // cells are still null. ShowColumnTypes has a blocker of its own, which on its end restores
    // the blocked state found, so the two nest.
    const QSignalBlocker quiet(grid);
    grid->setRowCount(0);
    // With no file open the key stays empty. An empty key equals no ColumnGridKey, which contains
    // line feeds, so the grid is filled at the next DestinationColumns.
    FColumnGridKey.clear();
    if (!CsvDataSet1.Active())
        return;
    const porting::Dialect dialect = porting::DialectOf(DbConnection1.Protocol());
    const std::vector<porting::ImportColumn> proposed
        = porting::ProposedColumns(CsvDataSet1, dialect, Naming());
    // names and proposed are both read by row number, which is also the field's position in the
    // file.
    const std::vector<std::string> names = porting::ColumnNames(CsvDataSet1);
    grid->setRowCount(int(proposed.size()));
    for (int row = 0; row < int(proposed.size()); ++row) {
        auto* file = new QTableWidgetItem(FromBytes(names[std::size_t(row)]));
        // No editable flag: the file's own name is fixed. The table name beside it keeps the
        // default flags and can be typed over.
        file->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        grid->setItem(row, FileName, file);
        grid->setItem(
            row, TableName, new QTableWidgetItem(FromBytes(proposed[std::size_t(row)].Name)));
        // Left blank for ShowColumnTypes, which needs the cell to exist.
        grid->setItem(row, Type, new QTableWidgetItem);
        auto* imported = new QTableWidgetItem;
        imported->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        imported->setCheckState(Qt::Checked);
        grid->setItem(row, Imported, imported);
        // Ticked for the modes by a key ("Aggiorna o aggiungi", "Aggiungi solo i nuovi").
        auto* key = new QTableWidgetItem;
        key->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        key->setCheckState(Qt::Unchecked);
        grid->setItem(row, Key, key);
    }
    FColumnGridKey = ColumnGridKey();
    ShowColumnTypes();
}

// Names what the rows were built from: file, protocol, number of tallies and naming. When one of
// them changes, the grid is stale and DestinationColumns refills it. Edits in the cells are not
// part of the key, so they survive as long as it stays the same.
std::string TForm1::ColumnGridKey() const
{
    return CsvDataSet1.FileName() + '\n' + DbConnection1.Protocol() + '\n'
        + std::to_string(FColumnValues.size()) + '\n'
        + (Naming() == porting::ColumnNaming::AsWritten ? "as-written" : "proposed");
}

porting::ColumnNaming TForm1::Naming() const
{
    return ui->CheckBox9->isChecked() ? porting::ColumnNaming::AsWritten
                                      : porting::ColumnNaming::Proposed;
}

// Rewrites the Type cell of every row, typed text included. It shows the real column types when
// the destination table has been read, otherwise the proposed ones.
void TForm1::ShowColumnTypes()
{
    QTableWidget* grid = ui->StringGrid1;
    const QSignalBlocker quiet(grid);
    const porting::Dialect dialect = porting::DialectOf(DbConnection1.Protocol());
    const bool typed = UseTypes();
    // Into an existing table already read: the type of the column each file column fills.
    const bool existing = !FTableColumns.empty() && FTableColumnsKey == TableKey();
    const std::vector<TValueFormat> formats = ColumnFormats();
    for (int row = 0; row < grid->rowCount(); ++row) {
        QTableWidgetItem* type = grid->item(row, Type);
        std::string text;
        // FTableColumns may come from another table or server, so it counts only while its key
        // matches. After the name in Edit1 changes, for example, the keys differ and the proposed
        // types are shown again.
        if (existing) {
            const porting::TableColumn* target = porting::FindTableColumn(
                FTableColumns, ToBytes(grid->item(row, TableName)->text().trimmed()), dialect);
            type->setText(target ? FromBytes(target->Type) : QStringLiteral("(non nella tabella)"));
            // Without the enabled flag the cell is greyed and cannot be edited: the type belongs
            // to the table.
            type->setFlags(Qt::ItemIsSelectable);
            continue;
        }
        type->setText(FromBytes(ProposedColumnType(row, typed, formats)));
        // Without the types found every column is today's varchar: nothing to change.
        type->setFlags(typed ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                             : Qt::ItemIsSelectable);
    }
}

// Falls back to a text type sized from the field when types are off, when the row has no format or
// when TypeForFormat gives an empty text. With two formats, row 2 fails the test 2 < 2 and becomes
// text.
std::string TForm1::ProposedColumnType(
    int row, bool typed, const std::vector<TValueFormat>& formats) const
{
    const porting::Dialect dialect = porting::DialectOf(DbConnection1.Protocol());
    std::string text;
    if (typed && std::size_t(row) < formats.size())
        text = porting::TypeForFormat(formats[std::size_t(row)], dialect);
    if (text.empty())
        text = porting::TextColumnType(dialect, CsvDataSet1.FieldDefs()[std::size_t(row)].Size);
    return text;
}

// Types written by hand in the grid (a saved job's), over those proposed.
void TForm1::SetColumnTypes(const std::vector<std::pair<std::string, std::string>>& types)
{
    // With types off, DestinationColumns does not read the Type cells, so there is nothing to set.
    if (!UseTypes())
        return;
    QTableWidget* grid = ui->StringGrid1;
    const QSignalBlocker quiet(grid);
    const std::vector<std::string> names = porting::ColumnNames(CsvDataSet1);
    // Pairs are matched by the file's column name, not by position. A name the file lacks is
    // skipped, two file columns of the same name both get the type, and the last of several pairs
    // for one name wins. Call this after the grid is filled, since ShowColumnTypes overwrites
    // these cells.
    for (const auto& [file, type] : types)
        for (int row = 0; row < grid->rowCount() && std::size_t(row) < names.size(); ++row)
            if (names[std::size_t(row)] == file)
                grid->item(row, Type)->setText(FromBytes(type));
}

// Both boxes are read because CheckBox6 can be disabled while still ticked.
bool TForm1::UseTypes() const
{
    return ui->CheckBox2->isChecked() && ui->CheckBox6->isChecked();
}

void TForm1::CheckBox2Click()
{
    ui->CheckBox6->setEnabled(ui->CheckBox2->isChecked());
    ShowColumnTypes();
}

// Serves CheckBox7 as well, whose state ColumnFormats reads.
void TForm1::CheckBox6Click()
{
    ShowColumnTypes();
}

// The refill also resets the Imported and Key ticks and the types typed by hand.
void TForm1::CheckBox9Click()
{
    // The names typed on page 3 give way to the file's names in the form chosen.
    FillColumnGrid();
    ShowRenamedColumns();
}

void TForm1::ComboBox4Change(int)
{
    ShowColumnTypes();
}

void TForm1::ComboBox5Change(int)
{
    // A date order chosen by hand holds over what the values suggested.
    FDatesPinned = true;
    // Comes after the pin, which ColumnFormats reads while the types are worked out.
    ShowColumnTypes();
}

// Gives the first problem in row order, or an empty text when there is none. Rows not ticked as
// imported are not checked, so a bad name there does no harm.
QString TForm1::ColumnGridProblem() const
{
    const QTableWidget* grid = ui->StringGrid1;
    int imported = 0;
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (grid->item(row, Imported)->checkState() != Qt::Checked)
            continue;
        ++imported;
        // Trimmed just as DestinationColumns does, so the name checked is the name used.
        const QString name = grid->item(row, TableName)->text().trimmed();
        if (!porting::IsColumnName(ToBytes(name)))
            return QStringLiteral(
                "Il nome \"%1\" per la colonna \"%2\" del file non è valido: sono "
                "ammessi lettere, cifre, _, $ e #, e il primo carattere deve "
                "essere una lettera o _; un nome con altri caratteri va tra virgolette doppie.")
                .arg(name, grid->item(row, FileName)->text());
        if (UseTypes() && !porting::IsColumnType(ToBytes(grid->item(row, Type)->text())))
            return QStringLiteral("Il tipo \"%1\" della colonna \"%2\" non è valido: sono ammessi "
                                  "lettere, cifre, spazi, parentesi e virgole.")
                .arg(grid->item(row, Type)->text(), name);
    }
    // An empty grid is not reported here; only a filled one with every row unticked is.
    if (grid->rowCount() > 0 && imported == 0)
        return QStringLiteral("Nessuna colonna del file da importare: selezionarne almeno una.");
    return {};
}

// Turns the ticked rows into the columns to import. It may rebuild the grid first, so it is not
// const and must run on the window's thread.
std::vector<porting::ImportColumn> TForm1::DestinationColumns()
{
    const porting::Dialect dialect = porting::DialectOf(DbConnection1.Protocol());
    if (FColumnGridKey != ColumnGridKey())
        FillColumnGrid();
    const QTableWidget* grid = ui->StringGrid1;
    const std::vector<TValueFormat> formats = ColumnFormats();
    std::vector<porting::ImportColumn> columns;
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (grid->item(row, Imported)->checkState() != Qt::Checked)
            continue;
        porting::ImportColumn column;
        // The position in the file, not in the result: with rows 0 and 2 ticked, the second column
        // returned has Field 2.
        column.Field = row;
        column.Name = ToBytes(grid->item(row, TableName)->text().trimmed());
        // A row without a format keeps the defaults of ImportColumn.
        if (std::size_t(row) < formats.size()) {
            column.Numbers = formats[std::size_t(row)].Numbers;
            column.Dates = formats[std::size_t(row)].Dates;
            column.TwoDigitYears = formats[std::size_t(row)].TwoDigitYears;
        }
        if (UseTypes()) {
            // Inner runs of blanks become one: "  numeric   (10, 2) " gives "numeric (10, 2)".
            column.Type = ToBytes(grid->item(row, Type)->text().simplified());
            column.Convert = porting::KindOfType(dialect, column.Type);
        }
        column.Round = ui->CheckBox8->isChecked();
        columns.push_back(std::move(column));
    }
    return columns;
}

// Identifies the table that FTableColumns describes: the same name on another server, port or
// database gives another key. Blanks around the name make no difference.
std::string TForm1::TableKey() const
{
    return DbConnection1.Protocol() + '\n' + DbConnection1.HostName() + '\n'
        + std::to_string(DbConnection1.Port()) + '\n' + DbConnection1.Database() + '\n'
        + ToBytes(ui->Edit1->text().trimmed());
}

// True means the import may go on; on false, BitBtn5Click returns to page 3. The table's columns
// are compared first, then the file's values against them. A table that is not there, or a
// database error while reading it, passes.
bool TForm1::CheckExistingTable()
{
    const porting::Dialect dialect = porting::DialectOf(DbConnection1.Protocol());
    if (!CsvDataSet1.Active() || dialect == porting::Dialect::None)
        return true;
    const std::string table = ToBytes(ui->Edit1->text());
    const QString quotedTable = FromBytes(porting::Quoted(table));
    // Nothing on the pages is used while the server is asked; a window shows only when the
    // answer is slow.
    struct TPagesDisabled {
        // The destructor enables the pages again on every way out, early returns and exceptions
        // included. A copy would enable them too soon, hence the deleted copying.
        QWidget* Pages;
        explicit TPagesDisabled(QWidget* pages)
            : Pages(pages)
        {
            Pages->setEnabled(false);
        }
        ~TPagesDisabled() { Pages->setEnabled(true); }
        TPagesDisabled(const TPagesDisabled&) = delete;
        TPagesDisabled& operator=(const TPagesDisabled&) = delete;
    } disabled(ui->PageControl1);
    TApplication::TBusy busy(FApplication);
    TBackgroundWork work(this, true);
    work.SetShowDelay(400);
    // Read before the work starts, because the grid may be used only on the window's thread.
    const std::vector<porting::ImportColumn> destination = DestinationColumns();
    porting::TableFit fit;
    try {
        // A password that cannot be opened is never sent.
        CheckPasswordReadable();
        work.Run(QStringLiteral("Lettura delle colonne della tabella…"),
            [&](const TBackgroundWork::TProgress&) {
                fit = porting::FitToExistingTable(DbConnection1, table, destination);
            });
    } catch (const EDatabaseError&) {
        // The run connects again and says what the server answered.
        return true;
    }
    // Tested before fit is stored, so a cancelled reading does not replace the columns already
    // known.
    if (work.Cancelled())
        return false;
    // The grid shows the types of a table that is there; for a table to create it keeps what
    // it shows, types written by hand included, unless a table read before showed its own.
    const bool tableShownBefore = !FTableColumns.empty();
    // Columns and key are stored together, even when no table was found. Going from an existing
    // table to a new name leaves the columns empty, but tableShownBefore is true, so the grid
    // drops the old table's types.
    FTableColumns = fit.Table;
    FTableColumnsKey = TableKey();
    if (!fit.Table.empty() || tableShownBefore)
        ShowColumnTypes();
    // Tested before the return for an empty table, which would let a missing schema pass as a
    // table to create.
    if (!fit.MissingSchema.empty()) {
        Dialogs().Message(
            QStringLiteral("Errore"), FromBytes(fit.MissingSchema), TMessageKind::Error);
        return false;
    }
    // No such table: it is created, or the server says so at the run, as before.
    if (fit.Table.empty())
        return true;
    if (!fit.Problems.empty()) {
        QString text = QStringLiteral("La tabella %1 non può ricevere le colonne del file:")
                           .arg(quotedTable);
        for (const std::string& line : fit.Problems)
            text += QLatin1Char('\n') + FromBytes(line);
        text += QStringLiteral("\nNella griglia, scrivere il nome della colonna della tabella "
                               "oppure togliere la spunta da \"Importata\".");
        Dialogs().Message(QStringLiteral("Errore"), text, TMessageKind::Error);
        return false;
    }
    std::vector<std::string> problems;
    {
        // The views stay suspended only for this block, so they are back before the question is
        // asked. The current record is put back inside it, unless the source is read in pieces; -1
        // then means there is none to restore.
        TControlsDisabled suspended(CsvDataSet1);
        const int bookmark = SourcePieced() ? -1 : CsvDataSet1.GetBookmark();
        const std::unique_ptr<porting::ImportRecords> records = SourceRecords();
        work.Run(QStringLiteral("Controllo dei valori per la tabella…"),
            [&](const TBackgroundWork::TProgress& progress) {
                problems = porting::ValueProblems(*records, fit.Columns, fit.Table, dialect, 1,
                    [&](std::uint64_t done, std::uint64_t total) { return progress(done, total); });
            });
        if (bookmark >= 0)
            CsvDataSet1.GotoBookmark(bookmark);
    }
    // A check stopped halfway may have found no problem yet, so cancelling must not count as a
    // pass.
    if (work.Cancelled())
        return false;
    if (problems.empty())
        return true;
    // With 15 problems the text lists 12 and adds "e altri 3 problemi"; with exactly 12 nothing is
    // added.
    constexpr std::size_t Shown = 12;
    QString text
        = QStringLiteral("Alcuni valori del file non possono entrare così nella tabella %1:")
              .arg(quotedTable);
    for (std::size_t i = 0; i < problems.size() && i < Shown; ++i)
        text += QLatin1Char('\n') + FromBytes(problems[i]);
    if (problems.size() > Shown)
        text += QStringLiteral("\n… e altri %1 problemi.").arg(problems.size() - Shown);
    text += QStringLiteral("\nContinuare comunque?");
    // Unlike column problems, value problems only warn: the user may go on.
    return Dialogs().Confirm(QStringLiteral("Destinazione"), text);
}
