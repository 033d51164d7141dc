/*
 * Shows the linked column's value as the selected item and stores a picked item through the same
 * link, going back to the column's value when the record does not enter edit state.
 */
#include "ui/db_combo_box.h"

#include "profiles/text.h"
#include "ui/application.h"
#include "ui/data_source.h"

TDBComboBox::TDBComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(false);
    FLink.OnDataChange = [this] { ShowValue(); };
    // Emitted for the user's choice alone, so selecting an item in ShowValue never writes to the
    // record.
    connect(this, &QComboBox::activated, this, &TDBComboBox::Chosen);
}

void TDBComboBox::SetDataSource(TDataSource* dataSource)
{
    FLink.SetDataSource(dataSource);
}

void TDBComboBox::SetDataField(const std::string& name)
{
    FLink.SetFieldName(name);
}

void TDBComboBox::SetValues(QStringList values)
{
    values.sort();
    const QSignalBlocker blocker(this);
    clear();
    addItems(values);
    // Clearing lost the selection, so the column's value is looked up again among the new items.
    ShowValue();
}

void TDBComboBox::ShowValue()
{
    const QSignalBlocker blocker(this);
    TField* field = FLink.Field();
    setCurrentIndex(field ? findText(FromBytes(field->AsString()), Qt::MatchExactly) : -1);
}

void TDBComboBox::Chosen(int index)
{
    TDataSource* source = FLink.DataSource();
    if (!source || index < 0 || !FLink.Field()) {
        ShowValue();
        return;
    }
    source->Application().Run([&] {
        const QString value = itemText(index);
        if (FLink.Edit() && FLink.Field())
            FLink.Field()->SetAsString(ToBytes(value));
        else
            ShowValue();
    });
}
