#pragma once

// The data grid: a table view over TDbGridModel that follows the table's cursor and moves it.
// Clicking a row or moving with the keys makes that record current; typing edits the cell in
// place; Insert starts a new record; Down on the last row appends one; Ctrl+Delete deletes the
// current record after "Delete record?"; Esc abandons the record's edit; and a new record that
// nobody changed is cancelled when the grid loses the focus.

#include "ui/db_grid_model.h"

#include <QTableView>

class QScrollBar;

class TDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    void SetDataSource(TDataSource* dataSource);
    void SetColumns(std::vector<TGridColumn> columns);
    TDbGridModel* Model() const { return FModel; }
    // Shows the row (0-based, among all rows, read from the record source or the table) and
    // makes it current, as the scroll bar and the keys do.
    void ShowRecord(int record);
    // With a record source: the scroll bar over every record of the file (the view's own one
    // covers the window of rows it holds and stays hidden); null otherwise.
    QScrollBar* RecordBar() const { return FModel->RecordSource() ? FRecordBar : nullptr; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void updateGeometries() override;

private:
    void FitColumns();
    // Makes the view's current cell follow the table's current row.
    void FollowCursor(int row);
    // Moves the table's cursor to the row; true when it stands there afterwards.
    bool MoveTo(int row);
    void FocusChanged(QWidget* old, QWidget* now);
    // With a record source: scrolling to either end of the window moves the window on.
    void ScrolledTo(int value);
    // The record bar moved by the user: the window is moved so that the record on top is in it.
    void RecordBarMoved(int top);
    // Shows or hides the record bar as the model has a record source, and sets its range and
    // place from the window and the view's own scroll bar.
    void SyncRecordBar();
    void Guard(const std::function<void()>& fn);
    TLineDataSet* DataSet() const { return FModel->DataSet(); }

    TDbGridModel* FModel;
    QScrollBar* FRecordBar;
    bool FFollowing = false;
    bool FShifting = false;
    bool FSyncingBar = false;
    QStringList FFittedTitles;
};
