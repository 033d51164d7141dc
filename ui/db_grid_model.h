#pragma once

// The item model of a data grid: rows are read by position straight from the table (RowCount,
// RowValue), never by moving its cursor, so a table of millions of records opens and scrolls at
// once. The vertical header is the record indicator: it marks the current record, and shows
// whether it is being edited or inserted.

#include "table/csv_dataset.h"

class TRecordStream;

#include <QAbstractTableModel>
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

    // The table's current row (with a record source, the viewed row), or -1.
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
    int FViewedRow = -1;
    mutable bool FUnreadableSaid = false;
};
