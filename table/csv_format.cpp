#include "table/csv_format.h"

#include "table/record_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace rowferry::table {

std::string_view StripBlanks(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlankByte(text[begin]))
        ++begin;
    while (end > begin && IsBlankByte(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool IsBlank(std::string_view text)
{
    return StripBlanks(text).empty();
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    const auto lower
        = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
        return lower(x) == lower(y);
    });
}

std::optional<long long> ParseDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    constexpr long long Limit = std::numeric_limits<long long>::max() / 10 - 9;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value > Limit ? std::numeric_limits<long long>::max() : value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

std::vector<std::string> TokenizeHeader(std::string_view line, char delimiter)
{
    std::vector<std::string> tokens;
    const std::size_t length = line.size();
    std::size_t pos = 0;
    while (pos < length) {
        // A zero byte is not skipped: it belongs to a name.
        while (pos < length && line[pos] != '\0' && IsBlankByte(line[pos]))
            ++pos;
        if (pos >= length)
            break;
        const std::size_t start = pos;
        if (line[pos] == '"') {
            const std::size_t close = line.find('"', pos + 1);
            if (close == std::string_view::npos) {
                tokens.emplace_back(line.substr(start));
                pos = length;
            } else {
                tokens.emplace_back(line.substr(start + 1, close - start - 1));
                pos = std::min(line.find(delimiter, close + 1), length);
            }
        } else {
            pos = std::min(line.find(delimiter, pos), length);
            tokens.emplace_back(line.substr(start, pos - start));
        }
        if (pos < length && line[pos] == delimiter)
            ++pos;
    }
    return tokens;
}

std::string JoinSchema(const std::vector<std::string>& entries, char delimiter)
{
    if (entries.size() == 1 && entries.front().empty())
        return "\"\"";
    std::string line;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        if (i > 0)
            line += delimiter;
        const bool quote = std::any_of(entry.begin(), entry.end(),
            [delimiter](char c) { return IsBlankByte(c) || c == '"' || c == delimiter; });
        if (!quote) {
            line += entry;
            continue;
        }
        line += '"';
        for (char c : entry) {
            if (c == '"')
                line += '"';
            line += c;
        }
        line += '"';
    }
    return line;
}

namespace {

const char* Find(const char* from, const char* end, char c)
{
    auto* found
        = static_cast<const char*>(std::memchr(from, c, static_cast<std::size_t>(end - from)));
    return found ? found : end;
}

// Reads the quoted value that starts at open (the opening quote). Returns where the read
// pointer goes on: the delimiter after the closing quote, or the end of the line.
const char* ReadQuoted(
    const char* open, const char* end, char delimiter, bool multiLine, std::string& value)
{
    value.clear();
    const char* segment = open + 1;
    const char* scan = segment;
    for (;;) {
        const char* quote = Find(scan, end, '"');
        if (quote == end)
            break;
        const char* next = quote + 1;
        if (next < end && *next == '"') {
            // A pair stands for one quote and never closes the value.
            value.append(segment, static_cast<std::size_t>(next - segment));
            segment = scan = next + 1;
            continue;
        }
        if (next == end || *next == delimiter || (!multiLine && (*next == '\r' || *next == '\n'))) {
            value.append(segment, static_cast<std::size_t>(quote - segment));
            return Find(next, end, delimiter);
        }
        scan = next;
    }
    // Never closed: the value is the rest of the line, opening quote included.
    value.assign(open, static_cast<std::size_t>(end - open));
    return end;
}

} // namespace

void ReadDelimitedValues(
    std::string_view line, char delimiter, bool multiLine, TRecordBuffer& record)
{
    const char* pos = line.data();
    const char* end = Find(pos, pos + line.size(), '\0');
    const int fieldCount = record.FieldCount();
    for (int field = 0; field < fieldCount; ++field) {
        while (pos < end && IsBlankByte(*pos))
            ++pos;
        if (pos == end)
            return;
        std::string& value = record.MutableValue(field);
        if (*pos == '"') {
            pos = ReadQuoted(pos, end, delimiter, multiLine, value);
        } else {
            const char* stop = Find(pos, end, delimiter);
            value.assign(pos, static_cast<std::size_t>(stop - pos));
            pos = stop;
        }
        if (pos < end && *pos == delimiter)
            ++pos;
    }
}

void AppendDelimitedValue(std::string& line, std::string_view value, char delimiter, bool multiLine)
{
    const bool hasBreak = value.find_first_of("\r\n") != std::string_view::npos;
    std::string withoutBreaks;
    if (hasBreak && !multiLine) {
        withoutBreaks.reserve(value.size());
        for (char c : value)
            if (c != '\r' && c != '\n')
                withoutBreaks += c;
        value = withoutBreaks;
    }
    // A leading quote is quoted too, or the reader would take it for an opening quote.
    const bool quote = !value.empty()
        && (value.front() == '"' || value.find(delimiter) != std::string_view::npos
            || (multiLine && hasBreak));
    if (!quote) {
        line += value;
    } else {
        line += '"';
        for (char c : value) {
            if (c == '"')
                line += '"';
            line += c;
        }
        line += '"';
    }
    line += delimiter;
}

} // namespace rowferry::table
