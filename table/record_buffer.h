#pragma once

#include <string>
#include <string_view>
#include <vector>

// The values of one record while it is visited or edited. A value is a view: of the line the
// record was read from (valid while that line is unchanged, which the table's cache versioning
// guarantees), or of the record's own storage for a value that was unescaped, decoded or
// assigned. So decoding a line copies no bytes for most values.
//
// A field has a value (is not null) when it lies before the content end: a record read from a
// line has a value in every field; a new record has none until a field at or after it is
// assigned, which gives every field before it empty text.
class TRecordBuffer {
public:
    TRecordBuffer() = default;
    // Copies would share views into each other's storage: use CopyFrom.
    TRecordBuffer(const TRecordBuffer&) = delete;
    TRecordBuffer& operator=(const TRecordBuffer&) = delete;

    // fieldCount fields, every one holding empty text (filled) or null.
    void Reset(int fieldCount, bool filled)
    {
        const auto count = static_cast<std::size_t>(fieldCount);
        FViews.assign(count, std::string_view());
        if (FOwned.size() < count)
            FOwned.resize(count);
        FContentEnd = filled ? fieldCount : 0;
    }

    int FieldCount() const { return static_cast<int>(FViews.size()); }
    bool IsNull(int field) const { return field >= FContentEnd; }
    std::string_view Value(int field) const { return FViews[Index(field)]; }

    // For filling a record from a line: the value is this text, which must outlive the record's
    // use (a view of the line).
    void SetView(int field, std::string_view text) { FViews[Index(field)] = text; }
    // The field's own storage, for building a value; then Keep makes it the value.
    std::string& Storage(int field) { return FOwned[Index(field)]; }
    void Keep(int field) { FViews[Index(field)] = FOwned[Index(field)]; }
    void Shorten(int field, std::size_t length)
    {
        FViews[Index(field)] = FViews[Index(field)].substr(0, length);
    }

    // Stores a copy of the value, turning the null fields before it into empty text.
    void Assign(int field, std::string_view value)
    {
        for (int k = FContentEnd; k < field; ++k)
            FViews[Index(k)] = std::string_view();
        if (field >= FContentEnd)
            FContentEnd = field + 1;
        FOwned[Index(field)].assign(value);
        Keep(field);
    }

    // Becomes a copy of the other record that owns all its values.
    void CopyFrom(const TRecordBuffer& other)
    {
        Reset(other.FieldCount(), true);
        for (int k = 0; k < FieldCount(); ++k) {
            FOwned[Index(k)].assign(other.Value(k));
            Keep(k);
        }
        FContentEnd = other.FContentEnd;
    }

private:
    static std::size_t Index(int field) { return static_cast<std::size_t>(field); }

    std::vector<std::string_view> FViews;
    std::vector<std::string> FOwned;
    int FContentEnd = 0;
};
