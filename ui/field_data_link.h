#pragma once

// Binds a single-value view (an edit, a drop-down list) to one column of a data source's table.
// The column is looked up by name when the table opens (and when its fields change), so a view
// bound to a column the file lacks fails the opening; it is not looked up again until the
// table's fields change once more.

#include "table/csv_dataset.h"

#include <functional>
#include <string>

class TDataSource;

class TFieldDataLink : public TDataObserver {
public:
    TFieldDataLink() = default;
    ~TFieldDataLink() override;
    TFieldDataLink(const TFieldDataLink&) = delete;
    TFieldDataLink& operator=(const TFieldDataLink&) = delete;

    void SetDataSource(TDataSource* dataSource);
    TDataSource* DataSource() const { return FDataSource; }
    void SetFieldName(std::string name);
    const std::string& FieldName() const { return FFieldName; }

    // The bound column, or null (no table, table closed, no column name, or not found).
    TField* Field() const { return FField; }
    TLineDataSet* DataSet() const;
    // True while the table's current record is being edited or inserted.
    bool Editing() const;
    // Puts the current record into edit state when it is not; true when it then is editing.
    bool Edit();

    // The view shows the current value (the record or the column changed).
    std::function<void()> OnDataChange;
    // The view stores what the user typed (Post is starting, or a pending record is settled).
    std::function<void()> OnUpdateData;
    // The table's state changed (browse, edit, insert, closed).
    std::function<void()> OnStateChange;
    // The column was bound or unbound.
    std::function<void()> OnActiveChange;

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
    void CheckActive();
    void Bind();
    static void Call(const std::function<void()>& fn);

    TDataSource* FDataSource = nullptr;
    std::string FFieldName;
    TField* FField = nullptr;
    bool FActive = false;
};
