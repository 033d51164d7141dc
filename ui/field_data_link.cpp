/*
 * Ties a view to one column of a data source's table and turns the table's events into the view's
 * callbacks. Bind finds the column and keeps its pointer; most events pass through CheckActive
 * first, so a table opened or closed meanwhile is bound again before the view reads it.
 */
#include "ui/field_data_link.h"

#include "ui/data_source.h"

TFieldDataLink::~TFieldDataLink()
{
    // Keeps the source from notifying a destroyed view.
    if (FDataSource)
        FDataSource->RemoveView(this);
}

void TFieldDataLink::Call(const std::function<void()>& fn)
{
    if (fn)
        fn();
}

TLineDataSet* TFieldDataLink::DataSet() const
{
    return FDataSource ? FDataSource->DataSet() : nullptr;
}

void TFieldDataLink::SetDataSource(TDataSource* dataSource)
{
    if (FDataSource == dataSource)
        return;
    if (FDataSource)
        FDataSource->RemoveView(this);
    FDataSource = dataSource;
    if (FDataSource)
        FDataSource->AddView(this);
    FActive = false;
    FField = nullptr;
    Bind();
}

void TFieldDataLink::SetFieldName(std::string name)
{
    FFieldName = std::move(name);
    FField = nullptr;
    Bind();
}

// Looks the column up; the look-up's failure (no such column) goes to whoever changed the table.
void TFieldDataLink::Bind()
{
    TLineDataSet* dataSet = DataSet();
    FActive = dataSet && dataSet->Active();
    FField = nullptr;
    // FActive is already set: if the look-up throws, the field stays null, the callbacks are
    // skipped and CheckActive does not repeat the look-up.
    if (FActive && !FFieldName.empty())
        FField = &dataSet->FieldByName(FFieldName);
    Call(OnActiveChange);
    Call(OnDataChange);
}

void TFieldDataLink::CheckActive()
{
    TLineDataSet* dataSet = DataSet();
    if ((dataSet && dataSet->Active()) != FActive)
        Bind();
}

bool TFieldDataLink::Editing() const
{
    TLineDataSet* dataSet = DataSet();
    return dataSet
        && (dataSet->State() == TDataSetState::dsEdit
            || dataSet->State() == TDataSetState::dsInsert);
}

bool TFieldDataLink::Edit()
{
    TLineDataSet* dataSet = DataSet();
    if (!dataSet || !FField)
        return false;
    if (!Editing())
        dataSet->Edit();
    // Asked again, since the table may not have entered edit state.
    return Editing();
}

void TFieldDataLink::StateChanged()
{
    CheckActive();
    Call(OnStateChange);
}

void TFieldDataLink::DataChanged()
{
    CheckActive();
    Call(OnDataChange);
}

void TFieldDataLink::Scrolled(int)
{
    CheckActive();
    Call(OnDataChange);
}

void TFieldDataLink::RecordChanged()
{
    CheckActive();
    Call(OnDataChange);
}

void TFieldDataLink::FieldChanged(TField& field)
{
    // An unbound link holds null, which matches no field.
    if (&field == FField)
        Call(OnDataChange);
}

void TFieldDataLink::LayoutChanged()
{
    TLineDataSet* dataSet = DataSet();
    // An open table may have replaced its fields, which CheckActive would miss because FActive
    // still agrees.
    if (dataSet && dataSet->Active())
        Bind();
    else
        CheckActive();
}

void TFieldDataLink::WritePendingInput()
{
    Call(OnUpdateData);
}

void TFieldDataLink::Settle()
{
    Call(OnUpdateData);
}

void TFieldDataLink::DataSetDestroying()
{
    // Cleared before the callbacks, so the view finds no table, and the destructor later skips
    // RemoveView.
    FDataSource = nullptr;
    FField = nullptr;
    FActive = false;
    Call(OnActiveChange);
    Call(OnDataChange);
}
