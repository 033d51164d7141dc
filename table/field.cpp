// TField: a column of the open table, read and assigned through the current record.

#include "table/csv_format.h"
#include "table/line_dataset_private.h"
#include "table/table_messages.h"

#include <climits>

using namespace rowferry::table;

TField::TField(TLineDataSet& dataSet, const TFieldDef& def, int index)
    : FDataSet(dataSet)
    , FName(def.Name)
    , FSize(def.Size)
    , FIndex(index)
{
}

const std::string& TField::AsString() const
{
    // The text is built in FText and returned by reference, so a later AsString on the same field
    // replaces what the caller sees. AsStringView lends FText to FieldView as well.
    const auto& d = *FDataSet.d;
    d.FieldText(d.CurrentRecord(), FIndex, FText);
    return FText;
}

std::string_view TField::AsStringView() const
{
    const auto& d = *FDataSet.d;
    return d.FieldView(d.CurrentRecord(), FIndex, FText);
}

bool TField::IsNull() const
{
    const TRecordBuffer* record = FDataSet.d->CurrentRecord();
    return !record || record->IsNull(FIndex);
}

void TField::SetAsString(std::string_view value)
{
    auto& d = *FDataSet.d;
    if (FReadOnly)
        throw FieldReadOnly(DisplayName());
    // Both checks come before Pending is touched, so a refused assignment changes nothing.
    if (!d.Editing())
        throw NotEditing(d.Name);
    // A slot ends at a zero byte, so a value never reads past one.
    value = value.substr(0, value.find('\0'));
    // The size counts bytes: with a size of 5, "abcdefg" is stored as "abcde".
    value = value.substr(0, static_cast<std::size_t>(FSize));
    d.Pending.Assign(FIndex, value);
    // Set before the observers are told, so they find the new value and the flag in place.
    d.Modified = true;
    d.Notify([this](TDataObserver& o) { o.FieldChanged(*this); });
}

int TField::AsInteger() const
{
    const std::string& text = AsString();
    const std::optional<long long> value = ParseDecimal(text);
    // Empty text gives no number and throws too. "2147483647" passes and "2147483648" throws;
    // ParseDecimal holds longer numbers at the long long bounds, which also fail here.
    if (!value || *value < INT_MIN || *value > INT_MAX)
        throw EConvertError(Quoted(text) + " is an invalid integer");
    return static_cast<int>(*value);
}

void TField::SetAsInteger(int value)
{
    SetAsString(std::to_string(value));
}
