#pragma once

// Records whose bytes are hard to carry through a bulk load, shared by the PostgreSQL and the
// SQL Server tests: each must arrive as it is, an empty value as an empty string.

#include <string>
#include <string_view>
#include <vector>

struct TBulkRecord {
    const char* Name;
    std::string Code;
    std::string Text;
};

inline const std::vector<TBulkRecord>& NastyRecords()
{
    static const std::vector<TBulkRecord> records = {
        { "Plain", "1", "Rossi" },
        { "Backslashes", "C:\\dati\\x", "\\N \\. \\\\ \\t \\" },
        { "EndOfDataMarker", "\\.", "\\." },
        { "NullMarker", "\\N", "NULL" },
        { "Quotes", "D'Amico", "\"virgolette\" e 'apici'" },
        { "TabAndDelimiters", "a\tb", "x;y,z|w" },
        { "LineBreaks", "riga1\r\nriga2", "a\nb\rc\r\n" },
        { "EmptyText", "8", "" },
        { "BothEmpty", "", "" },
        { "Blanks", " ", "  spazi  " },
        { "Accents", "9", "Citt\xC3\xA0 \xE2\x82\xAC \xF0\x9D\x84\x9E" },
    };
    return records;
}

// A value in code page 1252 rather than UTF-8 ("Città"): refused, naming its record.
inline const std::string kNotUtf8 = "Citt\xE0";

// The values of a record in column order, as a bulk load takes them.
inline std::vector<std::string_view> Values(const TBulkRecord& record)
{
    return { record.Code, record.Text };
}
