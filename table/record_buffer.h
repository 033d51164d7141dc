#pragma once

#include <string>
#include <string_view>
#include <vector>

// The values of one record while it is visited or edited. A field has a value (is not null)
// when it lies before the content end: a record read from a line has a value in every field; a
// new record has none until a field at or after it is assigned, which gives every field before
// it empty text. The strings keep their capacity from record to record, so decoding the next
// line allocates nothing once values of that length were seen.
class TRecordBuffer {
public:
    // fieldCount fields, every one holding empty text (filled) or null.
    void Reset(int fieldCount, bool filled)
    {
        FValues.resize(static_cast<std::size_t>(fieldCount));
        for (auto& value : FValues)
            value.clear();
        FContentEnd = filled ? fieldCount : 0;
    }

    int FieldCount() const { return static_cast<int>(FValues.size()); }
    bool IsNull(int field) const { return field >= FContentEnd; }
    const std::string& Value(int field) const { return FValues[static_cast<std::size_t>(field)]; }
    // For filling a record read from a line.
    std::string& MutableValue(int field) { return FValues[static_cast<std::size_t>(field)]; }

    // Stores a value, turning the null fields before it into empty text.
    void Assign(int field, std::string_view value)
    {
        for (int k = FContentEnd; k < field; ++k)
            FValues[static_cast<std::size_t>(k)].clear();
        if (field >= FContentEnd)
            FContentEnd = field + 1;
        FValues[static_cast<std::size_t>(field)].assign(value);
    }

private:
    std::vector<std::string> FValues;
    int FContentEnd = 0;
};
