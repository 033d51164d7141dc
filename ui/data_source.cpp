#include "ui/data_source.h"

#include <algorithm>

TDataSource::TDataSource(TLineDataSet& dataSet, TApplication& application)
    : FDataSet(&dataSet)
    , FApplication(application)
{
    FDataSet->AddObserver(this);
}

TDataSource::~TDataSource()
{
    if (FDataSet)
        FDataSet->RemoveObserver(this);
    const std::vector<TDataObserver*> views = FViews;
    FViews.clear();
    for (TDataObserver* view : views)
        view->DataSetDestroying();
}

void TDataSource::AddView(TDataObserver* view)
{
    if (std::find(FViews.begin(), FViews.end(), view) == FViews.end())
        FViews.push_back(view);
}

void TDataSource::RemoveView(TDataObserver* view)
{
    FViews.erase(std::remove(FViews.begin(), FViews.end(), view), FViews.end());
}

// A view may detach itself (or another) while being notified, so the list is copied; a failure
// of one view (a column it cannot find) stops the notification there and reaches the caller.
template <class F> void TDataSource::Notify(F&& notify)
{
    const std::vector<TDataObserver*> views = FViews;
    for (TDataObserver* view : views) {
        if (std::find(FViews.begin(), FViews.end(), view) != FViews.end())
            notify(*view);
    }
}

void TDataSource::UpdateRecord()
{
    WritePendingInput();
}

void TDataSource::StateChanged()
{
    Notify([](TDataObserver& v) { v.StateChanged(); });
}

void TDataSource::DataChanged()
{
    Notify([](TDataObserver& v) { v.DataChanged(); });
}

void TDataSource::Scrolled(int distance)
{
    Notify([distance](TDataObserver& v) { v.Scrolled(distance); });
}

void TDataSource::RecordChanged()
{
    Notify([](TDataObserver& v) { v.RecordChanged(); });
}

void TDataSource::FieldChanged(TField& field)
{
    Notify([&field](TDataObserver& v) { v.FieldChanged(field); });
}

void TDataSource::LayoutChanged()
{
    Notify([](TDataObserver& v) { v.LayoutChanged(); });
}

void TDataSource::WritePendingInput()
{
    Notify([](TDataObserver& v) { v.WritePendingInput(); });
}

void TDataSource::Settle()
{
    Notify([](TDataObserver& v) { v.Settle(); });
}

void TDataSource::DataSetDestroying()
{
    // Views let go of the data source on this notification, so none stays attached.
    FDataSet = nullptr;
    Notify([](TDataObserver& v) { v.DataSetDestroying(); });
    FViews.clear();
}
