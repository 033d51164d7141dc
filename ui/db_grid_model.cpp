/*
 * Serves a table view either from the table behind a data source or from a record stream seen
 * through a sliding window. FShape is a snapshot of the row count and columns; the view is
 * answered from it, and it is replaced only between beginResetModel and endResetModel.
 * Notifications from the table compare it with LiveShape to choose between a reset and a repaint.
 * FViewedRow and FBase count among all records, while rows exchanged with the view count from
 * FBase, so each crossing adds or subtracts it. Edits go the other way, through setData, which
 * first brings the table's cursor to the edited row.
 */
#include "ui/db_grid_model.h"

#include "profiles/text.h"
#include "ui/application.h"
#include "ui/data_source.h"
#include "table/record_stream.h"

#include <algorithm>
#include <limits>

TDbGridModel::TDbGridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

TDbGridModel::~TDbGridModel()
{
    if (FDataSource)
        FDataSource->RemoveView(this);
}

void TDbGridModel::SetDataSource(TDataSource* dataSource)
{
    if (FDataSource)
        FDataSource->RemoveView(this);
    FDataSource = dataSource;
    if (FDataSource)
        FDataSource->AddView(this);
    LayoutChanged();
}

TLineDataSet* TDbGridModel::DataSet() const
{
    return FDataSource ? FDataSource->DataSet() : nullptr;
}

void TDbGridModel::SetColumns(std::vector<TGridColumn> columns)
{
    FColumns = std::move(columns);
    LayoutChanged();
}

void TDbGridModel::SetRecordSource(TRecordStream* records)
{
    FRecords = records;
    FBase = 0;
    // An empty stream has no viewed record, hence -1; otherwise viewing starts at record 0.
    FViewedRow = records && records->RecordCount() > 0 ? 0 : -1;
    FUnreadableSaid = false;
    Sync();
}

void TDbGridModel::SetViewedRow(int row)
{
    // The comparison is made among all records: with FBase 200, row 5 is record 205. Reporting the
    // same record again emits nothing.
    if (!FRecords || row < 0 || row >= rowCount() || FBase + row == FViewedRow)
        return;
    FViewedRow = FBase + row;
    RefreshIndicator(row);
    emit CurrentRowChanged(row);
}

void TDbGridModel::SetWindowBase(int base)
{
    if (!FRecords)
        return;
    // The last allowed base still fills the window: 250000 records with a window of 100000 stop at
    // base 150000. With fewer records than the window the base stays 0.
    base = std::clamp(base, 0, std::max(0, FShape.Rows - FWindowRows));
    if (base == FBase)
        return;
    beginResetModel();
    FBase = base;
    endResetModel();
    // The old indicator row was counted from the previous base, so it is forgotten rather than
    // repainted. FViewedRow is kept, and CurrentRow gives -1 while that record lies outside the
    // new window.
    FIndicatorRow = -1;
    RefreshIndicator(CurrentRow());
    emit CurrentRowChanged(CurrentRow());
}

void TDbGridModel::ViewRecord(int record)
{
    if (!FRecords || record < 0 || record >= FShape.Rows)
        return;
    if (record < FBase || record >= FBase + rowCount()) {
        // The record in the middle of the window, so that either way leaves room to move.
        beginResetModel();
        // With 1000000 records and a window of 100000, record 500000 gives base 450000 and window
        // row 50000. Near the end the limit wins: record 980000 gives base 900000 and row 80000.
        FBase = std::clamp(record - FWindowRows / 2, 0, std::max(0, FShape.Rows - FWindowRows));
        endResetModel();
        FIndicatorRow = -1;
    }
    FViewedRow = record;
    RefreshIndicator(record - FBase);
    emit CurrentRowChanged(record - FBase);
}

int TDbGridModel::CurrentRow() const
{
    // A viewed record scrolled out of the window has no row in the view, so the answer is -1
    // although FViewedRow still holds it.
    if (FRecords)
        return FViewedRow >= FBase && FViewedRow < FBase + rowCount() ? FViewedRow - FBase : -1;
    TLineDataSet* dataSet = DataSet();
    return dataSet && dataSet->Active() ? dataSet->CurrentRow() : -1;
}

// Reads the present row count and columns without changing the model. No active table gives an
// empty shape, even with a record source, because the columns are always looked up in the table.
TDbGridModel::TShape TDbGridModel::LiveShape() const
{
    TShape shape;
    TLineDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active())
        return shape;
    // The stream counts in long long but Qt's rows are int, so a larger count is capped.
    shape.Rows = FRecords ? static_cast<int>(std::min<long long>(
                     FRecords->RecordCount(), std::numeric_limits<int>::max()))
                          : dataSet->RowCount();
    if (FColumns.empty()) {
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            shape.FieldIndexes.push_back(i);
            shape.Titles.push_back(FromBytes(dataSet->Fields(i).FieldName()));
        }
    } else {
        // A column the table lacks stays in the grid, empty.
        for (const TGridColumn& column : FColumns) {
            TField* field = dataSet->FindField(column.FieldName);
            shape.FieldIndexes.push_back(field ? field->Index() : -1);
            shape.Titles.push_back(
                column.Title.isEmpty() ? FromBytes(column.FieldName) : column.Title);
        }
    }
    return shape;
}

// The comparison matters because a reset makes the view drop its selection and current cell; when
// only values changed, dataChanged repaints and leaves those alone.
void TDbGridModel::Sync()
{
    TShape live = LiveShape();
    if (!(live == FShape)) {
        beginResetModel();
        FShape = std::move(live);
        // The table may have shrunk, so the base is limited again before the view asks for rows.
        FBase = std::clamp(FBase, 0, std::max(0, FShape.Rows - FWindowRows));
        endResetModel();
    } else if (rowCount() > 0 && !FShape.FieldIndexes.empty()) {
        emit dataChanged(index(0, 0), index(rowCount() - 1, int(FShape.FieldIndexes.size()) - 1));
    }
    RefreshIndicator(CurrentRow());
    emit CurrentRowChanged(CurrentRow());
}

void TDbGridModel::RefreshIndicator(int row)
{
    const int previous = FIndicatorRow;
    // Stored before the signals go out, since headerData compares with FIndicatorRow: the previous
    // row then repaints blank and the new one with its mark.
    FIndicatorRow = row;
    if (previous >= 0 && previous < rowCount())
        emit headerDataChanged(Qt::Vertical, previous, previous);
    if (row >= 0 && row < rowCount())
        emit headerDataChanged(Qt::Vertical, row, row);
}

void TDbGridModel::Scrolled(int)
{
    // A cursor move can come with a changed row count, which needs the full Sync; otherwise only
    // the indicator moves and no cells are repainted.
    if (!(LiveShape() == FShape)) {
        Sync();
        return;
    }
    RefreshIndicator(CurrentRow());
    emit CurrentRowChanged(CurrentRow());
}

// Repaints the whole current row, not just the one field; nothing is sent when there is no current
// row.
void TDbGridModel::FieldChanged(TField&)
{
    const int row = CurrentRow();
    if (row >= 0 && row < rowCount() && !FShape.FieldIndexes.empty())
        emit dataChanged(index(row, 0), index(row, int(FShape.FieldIndexes.size()) - 1));
}

void TDbGridModel::LayoutChanged()
{
    // Field objects are rebuilt at every open: look the columns up again.
    beginResetModel();
    FShape = LiveShape();
    FBase = std::clamp(FBase, 0, std::max(0, FShape.Rows - FWindowRows));
    endResetModel();
    FIndicatorRow = -1;
    RefreshIndicator(CurrentRow());
    emit CurrentRowChanged(CurrentRow());
}

void TDbGridModel::DataSetDestroying()
{
    // Cleared first, so that DataSet() is already null for whatever the view asks during the
    // reset, and the destructor will not call RemoveView on it.
    FDataSource = nullptr;
    beginResetModel();
    FShape = TShape();
    FBase = 0;
    endResetModel();
    FIndicatorRow = -1;
}

int TDbGridModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // The last window may be short: 250000 rows with base 200000 leave 50000.
    return FRecords ? std::clamp(FShape.Rows - FBase, 0, FWindowRows) : FShape.Rows;
}

int TDbGridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(FShape.FieldIndexes.size());
}

QVariant TDbGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    TLineDataSet* dataSet = DataSet();
    if (FRecords) {
        const int field = FShape.FieldIndexes[std::size_t(index.column())];
        if (field < 0)
            return role == Qt::EditRole ? QVariant(QString()) : QVariant();
        try {
            // GoTo counts records from 1, the model from 0: base 200 and row 5 ask for record 206.
            // Each cell read repositions the stream.
            const long long record = static_cast<long long>(FBase) + index.row() + 1;
            if (!FRecords->GoTo(record) || field >= FRecords->Table().FieldCount())
                return QVariant();
            return FromBytes(FRecords->Table().Fields(field).AsString());
        } catch (const std::exception& error) {
            if (!FUnreadableSaid) {
                // Set before the signal, so that a repaint caused by its receiver does not report
                // again. SetRecordSource clears it for the next source.
                FUnreadableSaid = true;
                emit RecordsUnreadable(FromBytes(error.what()));
            }
            return QVariant();
        }
    }
    if (!dataSet || !dataSet->Active() || index.row() >= dataSet->RowCount())
        return QVariant();
    const int field = FShape.FieldIndexes[std::size_t(index.column())];
    // A null value or a missing column gives an editor an empty text, while the display gets no
    // value.
    if (field < 0 || field >= dataSet->FieldCount() || dataSet->RowIsNull(index.row(), field))
        return role == Qt::EditRole ? QVariant(QString()) : QVariant();
    const std::string value = dataSet->RowValue(index.row(), field);
    // A long value (a description, a document) is shown by its beginning, saying so; it is
    // edited and imported whole.
    constexpr std::size_t Shown = 1000;
    if (role == Qt::DisplayRole && value.size() > Shown) {
        std::size_t cut = Shown;
        // Steps back over UTF-8 continuation bytes so that no character is split. If a two-byte
        // character fills bytes 999 and 1000, the cut moves from 1000 to 999. Since the value is
        // longer than Shown, value[cut] exists.
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;
        return FromBytes(value.substr(0, cut))
            + QStringLiteral("… (mostrati %1 byte su %2)").arg(cut).arg(value.size());
    }
    return FromBytes(value);
}

QVariant TDbGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= int(FShape.Titles.size()))
            return QVariant();
        return FShape.Titles[std::size_t(section)];
    }
    // Rows without the indicator get an empty text, so the header shows no row numbers.
    if (section < 0 || section >= rowCount() || section != FIndicatorRow)
        return QString();
    switch (DataSet()->State()) {
    case TDataSetState::dsInsert:
        return QStringLiteral("*");
    case TDataSetState::dsEdit:
        return QStringLiteral("I");
    default:
        return QStringLiteral("\u25B6");
    }
}

Qt::ItemFlags TDbGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    TLineDataSet* dataSet = DataSet();
    if (!FRecords && dataSet && dataSet->Active() && dataSet->CanModify()
        && FShape.FieldIndexes[std::size_t(index.column())] >= 0)
        result |= Qt::ItemIsEditable;
    return result;
}

bool TDbGridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TLineDataSet* dataSet = DataSet();
    if (FRecords || !index.isValid() || role != Qt::EditRole || !dataSet || !dataSet->Active())
        return false;
    const int field = FShape.FieldIndexes[std::size_t(index.column())];
    if (field < 0)
        return false;
    bool stored = false;
    FDataSource->Application().Run([&] {
        // MoveBy takes a distance: from row 3 to row 7 it is 4.
        if (dataSet->CurrentRow() != index.row())
            dataSet->MoveBy(index.row() - dataSet->CurrentRow());
        // The move may end elsewhere; the value is then dropped and false returned, so that it
        // never lands in another record.
        if (dataSet->CurrentRow() != index.row())
            return;
        // A record already being edited or inserted is carried on with; only browsing needs Edit
        // first.
        if (dataSet->State() == TDataSetState::dsBrowse)
            dataSet->Edit();
        // Editing an empty table appends a record: the value goes to whichever is current.
        TField& target = dataSet->Fields(field);
        target.SetAsString(ToBytes(LeftBytes(value.toString(), target.Size())));
        stored = true;
    });
    return stored;
}
