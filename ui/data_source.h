#pragma once

// The link between a table and the views that show it: the table notifies the data source, and
// the data source passes every notification on to its views, in the order they were attached.
// Views also reach the application through it, to report their failures and ask questions.

#include "table/csv_dataset.h"

#include <vector>

class TApplication;

class TDataSource : public TDataObserver {
public:
    TDataSource(TLineDataSet& dataSet, TApplication& application);
    // Tells every view (DataSetDestroying) to let go of the data source; views do the same when
    // the table goes first.
    ~TDataSource() override;
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    // Null once the table has been destroyed.
    TLineDataSet* DataSet() const { return FDataSet; }
    TApplication& Application() const { return FApplication; }

    void AddView(TDataObserver* view);
    void RemoveView(TDataObserver* view);

    // Asks every view to store into the current record what the user typed there.
    void UpdateRecord();

    void StateChanged() override;
    void DataChanged() override;
    void Scrolled(int distance) override;
    void RecordChanged() override;
    void FieldChanged(TField& field) override;
    void LayoutChanged() override;
    void WritePendingInput() override;
    void Settle() override;
    void DataSetDestroying() override;

private:
    template <class F> void Notify(F&& notify);

    TLineDataSet* FDataSet;
    TApplication& FApplication;
    std::vector<TDataObserver*> FViews;
};
