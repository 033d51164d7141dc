#pragma once

// The texts of the table's failures, exactly as the user sees them.

#include "table/database_error.h"

#include <string>
#include <string_view>

namespace rowferry::table {

inline constexpr std::string_view InactiveMessage
    = "Operation cannot be performed on an inactive dataset";
inline constexpr std::string_view ActiveMessage
    = "Operation cannot be performed on an active dataset";
inline constexpr std::string_view ReadOnlyMessage = "Dataset is read-only.";
inline constexpr std::string_view EmptyMessage = "The dataset is empty";
inline constexpr std::string_view BookmarkMessage = "Bookmark not found";
inline constexpr std::string_view NeedsNameMessage = "Field needs a name";

// A name or value as it goes into a message: a zero byte, which would end the text for every
// caller that reads it as a C string, is written as \0.
inline std::string Printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

inline std::string Quoted(std::string_view text)
{
    return "\"" + Printable(text) + "\"";
}

// A message after the table's name, a space, a colon and a space; alone when there is no name.
inline EDatabaseError TableError(const std::string& tableName, std::string_view message)
{
    if (tableName.empty())
        return EDatabaseError(std::string(message));
    return EDatabaseError(tableName + " : " + std::string(message));
}

inline EDatabaseError FieldNotFound(const std::string& tableName, std::string_view name)
{
    return TableError(tableName, "Field not found : " + Quoted(name));
}

inline EDatabaseError NotEditing(const std::string& tableName)
{
    return TableError(tableName,
        "Operation not allowed, dataset " + Quoted(tableName)
            + " is not in an edit or insert state.");
}

inline EDatabaseError FieldReadOnly(const std::string& displayName)
{
    return EDatabaseError(
        "Field " + Printable(displayName) + " cannot be modified, it is read-only.");
}

inline EDatabaseError DuplicateName(const std::string& name)
{
    return EDatabaseError("Duplicate name '" + Printable(name) + "' in TFieldDefs");
}

inline EDatabaseError UnableToOpen(const std::string& fullPath)
{
    return EDatabaseError("Unable to open file " + Quoted(fullPath));
}

inline EDatabaseError UnableToCreate(const std::string& fullPath)
{
    return EDatabaseError("Unable to create file " + Quoted(fullPath));
}

// A field would need more bytes than a field definition holds (or a negative size); the size
// as the file writes it.
inline EDatabaseError SizeOutOfRange(
    const std::string& fullPath, const std::string& field, std::string_view size)
{
    return EDatabaseError("The size " + Printable(size) + " of field " + Quoted(field) + " in file "
        + Quoted(fullPath) + " is outside 0 to 65535");
}

} // namespace rowferry::table
