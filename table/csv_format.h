#pragma once

// The byte-level rules of the delimited format: the header tokenizer, the reading of a line's
// values, the written form of a value, and the joining of schema entries into a first line.
// The quote character is the double quote unless another is given: a single quote, or NoQuote
// for a file whose values are never quoted (every byte is then plain text).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TRecordBuffer;

namespace rowferry::table {

// The quote character of a file whose values are never quoted.
inline constexpr char NoQuote = '\0';

// Bytes 0 to 32: control bytes and the space.
inline bool IsBlankByte(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}
// The text without blanks (bytes 0 to 32) at either end.
std::string_view StripBlanks(std::string_view text);
// True when the text is empty or made only of blanks.
bool IsBlank(std::string_view text);

// Equality ignoring ASCII letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// A decimal integer: an optional sign and at least one digit, nothing else. Values beyond the
// range of long long come out as its bounds.
std::optional<long long> ParseDecimal(std::string_view text);

// The column names of a first line. A name may be enclosed in quotes, which end at the next
// quote; a quote with none after it on the line is a character of its name, which ends at the
// next delimiter. A delimiter at the very end adds no name. Blanks before a name
// are skipped, never the delimiter itself (a TAB or a space): two delimiters in a row leave an
// empty name.
std::vector<std::string> TokenizeHeader(std::string_view line, char delimiter, char quote = '"');

// Schema entries joined into one line: an entry holding a blank, a double quote or the
// delimiter is quoted with its quotes doubled; one empty entry gives two double quotes.
std::string JoinSchema(const std::vector<std::string>& entries, char delimiter, char quote = '"');

// Reads the values of a line (up to its first zero byte) into the record's fields in order.
// Every delimiter ends a value, whatever byte it is: two in a row make an empty value. A quote
// opens a quoted value where the value begins (after blanks); it ends at a single quote followed
// by the delimiter, the end of the line or (unless multiLine) a CR or LF, and a doubled quote
// inside it stands for one. The blanks (bytes 1 to 32) before an unquoted value are skipped, or
// with keepBlanks kept as part of the value. Values beyond the record's fields are ignored;
// missing ones stay empty. The record must have been Reset as filled. Returns how many of the
// record's fields received a value from the line (a line of blanks gives none).
int ReadDelimitedValues(std::string_view line, char delimiter, bool multiLine,
    TRecordBuffer& record, char quote = '"', bool keepBlanks = false);

// What MeasureLine finds in a line.
struct TLineMeasure {
    // What ReadDelimitedValues returns for the line and a record of one field more than the
    // lengths asked for: 0 for a line of blanks.
    int Values = 0;
    // A value beyond the lengths asked for is not blank.
    bool MoreNonBlank = false;
};

// Whether a value of the line, read as ReadDelimitedValues reads it with its blanks kept,
// begins with a blank or ends with a space.
bool HasEdgeBlanks(std::string_view line, char delimiter, bool multiLine, char quote = '"');

// Measures the values of a line without reading them, as ReadDelimitedValues reads them (with
// the same keepBlanks): the length of each of the first lengths.size() values (unquoted, without
// leading blanks unless keepBlanks, and without trailing spaces when trimSpaces) goes to
// lengths, those the line does not hold left as they are. False when the line holds a zero byte
// or the delimiter is the quote: ReadDelimitedValues must read it then (lengths may hold some
// figures already). With starts, where each of the first starts.size() values' bytes begin goes
// there too: a value whose bytes are not as read where they lie (a quoted value with a doubled
// quote) gets a null pointer.
bool MeasureLine(std::string_view line, char delimiter, bool multiLine, bool trimSpaces,
    std::span<std::size_t> lengths, TLineMeasure& found, char quote = '"',
    std::span<const char*> starts = {}, bool keepBlanks = false);

// Whether a quoted value is still open at the end of the line, as the reader reads it: a quote
// opens a value only where a value begins (after blanks), a pair of quotes stands for one, and
// a single quote followed by the delimiter or the line's end closes the value. inQuote: the
// line begins inside a quoted value opened on an earlier line.
bool EndsInsideQuotes(std::string_view line, char delimiter, bool inQuote, char quote = '"');

// Appends a value in its written form, then one delimiter. Without multiLine, CR and LF bytes
// are dropped. A value that holds the delimiter, begins with the quote or (with multiLine)
// holds a CR or LF is enclosed in quotes with its quotes doubled. With NoQuote nothing is
// quoted: the value is written as it is.
void AppendDelimitedValue(
    std::string& line, std::string_view value, char delimiter, bool multiLine, char quote = '"');

} // namespace rowferry::table
