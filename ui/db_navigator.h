#pragma once

// The record navigator: ten buttons sharing the bar's width, left to right First, Prior, Next,
// Last, Insert, Delete, Edit, Post, Cancel, Refresh. They take no focus and are enabled from the
// table's state and position after every notification.

#include "table/csv_dataset.h"

#include <QWidget>
#include <array>

class QToolButton;
class TDataSource;

class TDBNavigator : public QWidget, public TDataObserver {
    Q_OBJECT
public:
    enum TButton {
        nbFirst,
        nbPrior,
        nbNext,
        nbLast,
        nbInsert,
        nbDelete,
        nbEdit,
        nbPost,
        nbCancel,
        nbRefresh,
        ButtonCount
    };

    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    void SetDataSource(TDataSource* dataSource);
    QToolButton* Button(TButton which) const { return FButtons[which]; }

    // Runs a button's action, as its click does.
    void BtnClick(TButton which);

    void StateChanged() override { UpdateButtons(); }
    void DataChanged() override { UpdateButtons(); }
    void Scrolled(int) override { UpdateButtons(); }
    void RecordChanged() override { UpdateButtons(); }
    void LayoutChanged() override { UpdateButtons(); }
    void DataSetDestroying() override;

private:
    void UpdateButtons();
    TLineDataSet* DataSet() const;

    TDataSource* FDataSource = nullptr;
    std::array<QToolButton*, ButtonCount> FButtons {};
};
