#pragma once

// The item model of a data grid: rows are read by position straight from the table (RowCount,
// RowValue), never by moving its cursor, so a table of millions of records opens and scrolls at
// once. The vertical header is the record indicator: it marks the current record, and shows
// whether it is being edited or inserted.

#include "table/csv_dataset.h"

class TRecordStream;

#include <QAbstractTableModel>
#include <algorithm>
#include <string>
#include <vector>

class TDataSource;

struct TGridColumn {
    std::string FieldName;
    QString Title; // empty: the field's name
};

class TDbGridModel : public QAbstractTableModel, public TDataObserver {
    Q_OBJECT
public:
    explicit TDbGridModel(QObject* parent = nullptr);
    ~TDbGridModel() override;

    void SetDataSource(TDataSource* dataSource);
    TDataSource* DataSource() const { return FDataSource; }
    TLineDataSet* DataSet() const;
    // The columns to show; none: one per field of the table, titled with the field's name.
    void SetColumns(std::vector<TGridColumn> columns);

    // Rows read from a file in pieces instead of from the table (which then holds a piece of
    // that file): every record of the file is a row, read when shown, and the grid only views
    // them (no editing, the table's cursor left alone). Null: the table's rows again. The
    // stream must outlive its use here.
    void SetRecordSource(TRecordStream* records);
    TRecordStream* RecordSource() const { return FRecords; }
    // With a record source: the row the user is on, kept by the grid.
    void SetViewedRow(int row);

    // With a record source the model's rows are a window of at most WindowRows() records
    // beginning at WindowBase(), so that the view keeps nothing per record of a huge file;
    // without one, every row of the table is a row and the base is 0.
    static int WindowRows() { return FWindowRows; }
    static void SetWindowRows(int rows) { FWindowRows = std::max(rows, 2); }
    int WindowBase() const { return FBase; }
    // Every row there is: with a record source, every record of the file.
    int AllRows() const { return FShape.Rows; }
    // Moves the window so that it begins at the record (0-based, limited to the records).
    void SetWindowBase(int base);
    // Makes the record (0-based, among all rows) the viewed one, moving the window to it
    // when it lies outside.
    void ViewRecord(int record);
    // The viewed record among all rows (with a record source), or -1.
    int ViewedRecord() const { return FRecords ? FViewedRow : CurrentRow(); }

    // The table's current row (with a record source, the viewed row's row in the window), or -1.
    int CurrentRow() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    void StateChanged() override { Sync(); }
    void DataChanged() override { Sync(); }
    void Scrolled(int distance) override;
    void RecordChanged() override { Sync(); }
    void FieldChanged(TField& field) override;
    void LayoutChanged() override;
    void DataSetDestroying() override;

signals:
    // The table's current row changed (or was reported again); -1 when there is none.
    void CurrentRowChanged(int row);
    // A record of the record source could not be read (the file changed or went): said once
    // per source, in Italian.
    void RecordsUnreadable(const QString& message) const;

private:
    struct TShape {
        int Rows = 0;
        std::vector<int> FieldIndexes; // per shown column; -1 for a column the table lacks
        std::vector<QString> Titles;
        bool operator==(const TShape&) const = default;
    };
    TShape LiveShape() const;
    // Brings the model in line with the table: a reset when rows or columns changed, otherwise
    // a repaint of the cells and the indicator.
    void Sync();
    void RefreshIndicator(int row);

    TDataSource* FDataSource = nullptr;
    std::vector<TGridColumn> FColumns;
    TShape FShape;
    int FIndicatorRow = -1;
    TRecordStream* FRecords = nullptr;
    int FViewedRow = -1; // among all records
    int FBase = 0;
    static inline int FWindowRows = 100000;
    mutable bool FUnreadableSaid = false;
};
