#include "ui/db_grid.h"

#include "ui/application.h"
#include "ui/data_source.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

TDBGrid::TDBGrid(QWidget* parent)
    : QTableView(parent)
    , FModel(new TDbGridModel(this))
    , FRecordBar(new QScrollBar(Qt::Vertical, this))
{
    setModel(FModel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
        | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    // Fixed row heights: the header never measures the rows, however many there are.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A step of the scroll bar is a row: a window of records moves by them.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setMinimumWidth(16);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    QPalette colours = palette();
    // The selection stays visible while the grid has no focus.
    colours.setBrush(QPalette::Inactive, QPalette::Highlight,
        colours.brush(QPalette::Active, QPalette::Highlight));
    colours.setBrush(QPalette::Inactive, QPalette::HighlightedText,
        colours.brush(QPalette::Active, QPalette::HighlightedText));
    setPalette(colours);
    connect(FModel, &TDbGridModel::CurrentRowChanged, this, &TDBGrid::FollowCursor);
    connect(FModel, &QAbstractItemModel::modelReset, this, &TDBGrid::FitColumns);
    connect(qApp, &QApplication::focusChanged, this, &TDBGrid::FocusChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDBGrid::ScrolledTo);
    // Over a file read in pieces, the bar beside the rows spans every record of the file: it
    // takes the place of the view's own, which spans the window of rows the model holds.
    FRecordBar->setObjectName(QStringLiteral("RecordBar"));
    FRecordBar->setAccessibleName(QStringLiteral("Record"));
    FRecordBar->hide();
    addScrollBarWidget(FRecordBar, Qt::AlignTop);
    connect(FRecordBar, &QScrollBar::valueChanged, this, &TDBGrid::RecordBarMoved);
    connect(FModel, &QAbstractItemModel::modelReset, this, &TDBGrid::SyncRecordBar);
}

void TDBGrid::SyncRecordBar()
{
    QScrollBar* own = verticalScrollBar();
    const bool records = FModel->RecordSource() != nullptr;
    const Qt::ScrollBarPolicy policy = records ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded;
    if (verticalScrollBarPolicy() != policy) {
        own->setVisible(!records);
        FRecordBar->setVisible(records);
        setVerticalScrollBarPolicy(policy);
    }
    if (!records)
        return;
    // The rows of the window that never come on top, as many at the file's end.
    const int belowTop = FModel->rowCount() - own->maximum();
    FSyncingBar = true;
    FRecordBar->setRange(0, std::max(0, FModel->AllRows() - belowTop));
    FRecordBar->setPageStep(std::max(1, own->pageStep()));
    FRecordBar->setSingleStep(1);
    FRecordBar->setValue(FModel->WindowBase() + own->value());
    FSyncingBar = false;
}

void TDBGrid::RecordBarMoved(int top)
{
    if (FSyncingBar || !FModel->RecordSource())
        return;
    QScrollBar* own = verticalScrollBar();
    FShifting = true;
    const int base = FModel->WindowBase();
    if (top < base || top > base + own->maximum()) {
        // Far from the window: the record on top goes to the window's middle.
        FModel->SetWindowBase(top - TDbGridModel::WindowRows() / 2);
        doItemsLayout();
    }
    own->setValue(top - FModel->WindowBase());
    FShifting = false;
    SyncRecordBar();
}

void TDBGrid::updateGeometries()
{
    QTableView::updateGeometries();
    SyncRecordBar();
}

void TDBGrid::ShowRecord(int record)
{
    if (FModel->RecordSource())
        FModel->ViewRecord(record);
    else
        MoveTo(record);
}

void TDBGrid::ScrolledTo(int value)
{
    QScrollBar* bar = verticalScrollBar();
    if (FShifting)
        return;
    // Only the user's scrolling: the view following the cursor to a row at the end stays put.
    if (FFollowing || !FModel->RecordSource() || bar->maximum() <= 0) {
        SyncRecordBar();
        return;
    }
    const int base = FModel->WindowBase();
    const int half = TDbGridModel::WindowRows() / 2;
    int newBase = base;
    if (value <= bar->minimum() && base > 0)
        newBase = base - half;
    else if (value >= bar->maximum() && base + FModel->rowCount() < FModel->AllRows())
        newBase = base + half;
    if (newBase == base) {
        SyncRecordBar();
        return;
    }
    FShifting = true;
    FModel->SetWindowBase(newBase);
    // The same records stay on screen, now at another place in the window.
    doItemsLayout();
    bar->setValue(base + value - FModel->WindowBase());
    FShifting = false;
    SyncRecordBar();
}

// Focus changes while the widgets are torn down must not reach a half-destroyed grid.
TDBGrid::~TDBGrid()
{
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
}

void TDBGrid::SetDataSource(TDataSource* dataSource)
{
    FModel->SetDataSource(dataSource);
}

void TDBGrid::SetColumns(std::vector<TGridColumn> columns)
{
    // Chosen columns share the grid's width; a grid of every field sizes them to the rows shown.
    horizontalHeader()->setStretchLastSection(!columns.empty());
    FModel->SetColumns(std::move(columns));
}

void TDBGrid::FitColumns()
{
    QStringList titles;
    for (int column = 0; column < FModel->columnCount(); ++column)
        titles << FModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    // Widths the user set stay until another file brings other columns.
    if (horizontalHeader()->stretchLastSection() || titles == FFittedTitles)
        return;
    FFittedTitles = titles;
    // Only the rows on screen are measured, so this costs the same for any number of records.
    resizeColumnsToContents();
    for (int column = 0; column < FModel->columnCount(); ++column)
        setColumnWidth(column, std::clamp(columnWidth(column), 40, 250));
}

void TDBGrid::Guard(const std::function<void()>& fn)
{
    if (TDataSource* source = FModel->DataSource())
        source->Application().Run(fn);
}

void TDBGrid::FollowCursor(int row)
{
    if (!selectionModel())
        return;
    FFollowing = true;
    if (row < 0 || row >= FModel->rowCount() || FModel->columnCount() == 0) {
        selectionModel()->clearCurrentIndex();
        selectionModel()->clearSelection();
    } else {
        const int column = std::max(0, currentIndex().column());
        const QModelIndex cell = FModel->index(row, std::min(column, FModel->columnCount() - 1));
        if (cell != currentIndex())
            selectionModel()->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect);
        else
            selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
        scrollTo(cell);
    }
    FFollowing = false;
}

bool TDBGrid::MoveTo(int row)
{
    TLineDataSet* dataSet = DataSet();
    if (!dataSet || !dataSet->Active())
        return false;
    if (FModel->RecordSource()) {
        // Records read from the file as shown: the grid keeps its own place among them.
        FModel->SetViewedRow(row);
        FollowCursor(FModel->CurrentRow());
        return FModel->CurrentRow() == row;
    }
    Guard([&] {
        if (dataSet->CurrentRow() != row)
            dataSet->MoveBy(row - dataSet->CurrentRow());
    });
    FollowCursor(FModel->CurrentRow());
    return dataSet->Active() && dataSet->CurrentRow() == row;
}

void TDBGrid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex cell = indexAt(event->position().toPoint());
    if (cell.isValid() && cell.row() != FModel->CurrentRow() && !MoveTo(cell.row())) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

QModelIndex TDBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    TLineDataSet* dataSet = DataSet();
    if (FModel->RecordSource() && FModel->CurrentRow() < 0 && FModel->ViewedRecord() >= 0) {
        // The record bar took the window away from the viewed record: the keys go on from it.
        FModel->ViewRecord(FModel->ViewedRecord());
    }
    const int current = FModel->CurrentRow();
    if (action == MoveDown && dataSet && dataSet->Active() && dataSet->CanModify()
        && current == FModel->rowCount() - 1 && dataSet->State() != TDataSetState::dsInsert) {
        Guard([&] { dataSet->Append(); });
        return currentIndex();
    }
    if (FModel->RecordSource() && current >= 0) {
        // Past the window's ends: the window moves on with the record.
        const int record = FModel->WindowBase() + current;
        int wanted = -1;
        if (action == MoveEnd && (modifiers & Qt::ControlModifier))
            wanted = FModel->AllRows() - 1;
        else if (action == MoveHome && (modifiers & Qt::ControlModifier))
            wanted = 0;
        else if ((action == MoveDown || action == MovePageDown)
            && current == FModel->rowCount() - 1)
            wanted = record + 1;
        else if ((action == MoveUp || action == MovePageUp) && current == 0)
            wanted = record - 1;
        if (wanted >= 0 && wanted < FModel->AllRows() && wanted != record) {
            FModel->ViewRecord(wanted);
            return FModel->index(FModel->CurrentRow(), std::max(0, currentIndex().column()));
        }
    }
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (target.isValid() && target.row() != current)
        MoveTo(target.row());
    const int row = FModel->CurrentRow();
    if (row < 0)
        return QModelIndex();
    return FModel->index(
        row, target.isValid() ? target.column() : std::max(0, currentIndex().column()));
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (!FFollowing && current.isValid() && current.row() != FModel->CurrentRow())
        MoveTo(current.row());
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    TLineDataSet* dataSet = DataSet();
    if (dataSet && state() != EditingState) {
        if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
            Guard([&] { dataSet->Insert(); });
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
            Guard([&] {
                if (FModel->DataSource()->Application().Dialogs().Confirm(
                        QStringLiteral("Confirmation"), QStringLiteral("Delete record?")))
                    dataSet->Delete();
            });
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            Guard([&] { dataSet->Cancel(); });
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void TDBGrid::FocusChanged(QWidget* old, QWidget* now)
{
    const auto inside = [this](QWidget* w) { return w && (w == this || isAncestorOf(w)); };
    if (!now || !inside(old) || inside(now))
        return;
    TLineDataSet* dataSet = DataSet();
    if (dataSet && dataSet->Active() && dataSet->State() == TDataSetState::dsInsert
        && !dataSet->Modified())
        Guard([&] { dataSet->Cancel(); });
}
