#include "table/csv_format.h"

#include "table/record_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define ROWFERRY_SSE2 1
#endif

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

namespace {

// A quoted name's bytes with each pair of quotes made one.
std::string Unquoted(std::string_view inner, char quote)
{
    std::string name;
    name.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        name += inner[i];
        if (inner[i] == quote && i + 1 < inner.size() && inner[i + 1] == quote)
            ++i;
    }
    return name;
}

} // namespace

std::vector<std::string> TokenizeHeader(std::string_view line, char delimiter, char quote)
{
    std::vector<std::string> tokens;
    const std::size_t length = line.size();
    std::size_t pos = 0;
    while (pos < length) {
        // A zero byte is not skipped: it belongs to a name; nor is a blank that separates.
        while (
            pos < length && line[pos] != '\0' && IsBlankByte(line[pos]) && line[pos] != delimiter)
            ++pos;
        if (pos >= length)
            break;
        const std::size_t start = pos;
        if (quote != NoQuote && line[pos] == quote) {
            // Inside the quotes two quotes stand for one, as the line of names is written.
            std::size_t close = line.find(quote, pos + 1);
            while (
                close != std::string_view::npos && close + 1 < length && line[close + 1] == quote)
                close = line.find(quote, close + 2);
            if (close == std::string_view::npos) {
                // A quote that never closes on the line is a character of the name.
                pos = std::min(line.find(delimiter, pos + 1), length);
                tokens.emplace_back(line.substr(start, pos - start));
            } else {
                tokens.push_back(Unquoted(line.substr(start + 1, close - start - 1), quote));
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

std::string JoinSchema(const std::vector<std::string>& entries, char delimiter, char quote)
{
    if (entries.size() == 1 && entries.front().empty() && quote != NoQuote)
        return std::string(2, quote);
    std::string line;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        if (i > 0)
            line += delimiter;
        const bool quoted = quote != NoQuote
            && std::any_of(entry.begin(), entry.end(),
                [&](char c) { return IsBlankByte(c) || c == quote || c == delimiter; });
        if (!quoted) {
            line += entry;
            continue;
        }
        line += quote;
        for (char c : entry) {
            if (c == quote)
                line += quote;
            line += c;
        }
        line += quote;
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

// Values are short: sixteen bytes at a time, then byte by byte, beats a library call per value.
const char* FindShort(const char* from, const char* end, char c)
{
#ifdef ROWFERRY_SSE2
    const __m128i wanted = _mm_set1_epi8(c);
    for (; end - from >= 16; from += 16) {
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), wanted)));
        if (mask != 0)
            return from + std::countr_zero(mask);
    }
#endif
    while (from < end && *from != c)
        ++from;
    return from;
}

// Reads the quoted value that starts at open (the opening quote) into the field. Returns where
// the read pointer goes on: the delimiter after the closing quote, or the end of the line.
const char* ReadQuoted(const char* open, const char* end, char delimiter, char quoteChar,
    bool multiLine, TRecordBuffer& record, int field)
{
    const char* segment = open + 1;
    const char* scan = segment;
    bool paired = false; // a doubled quote was seen: the value is built in the record's storage
    for (;;) {
        const char* quote = FindShort(scan, end, quoteChar);
        if (quote == end)
            break;
        const char* next = quote + 1;
        if (next < end && *next == quoteChar) {
            // A pair stands for one quote and never closes the value.
            std::string& value = record.Storage(field);
            if (!paired)
                value.clear();
            paired = true;
            value.append(segment, static_cast<std::size_t>(next - segment));
            segment = scan = next + 1;
            continue;
        }
        if (next == end || *next == delimiter || (!multiLine && (*next == '\r' || *next == '\n'))) {
            const std::string_view last(segment, static_cast<std::size_t>(quote - segment));
            if (paired) {
                record.Storage(field).append(last);
                record.Keep(field);
            } else {
                record.SetView(field, last);
            }
            return FindShort(next, end, delimiter);
        }
        scan = next;
    }
    // Never closed: the value is the rest of the line, opening quote included.
    record.SetView(field, std::string_view(open, static_cast<std::size_t>(end - open)));
    return end;
}

// The bytes the one-pass reader stops at, as bits from the lowest: the delimiters, and the
// quotes and zero bytes (rarer, so they come apart).
struct TStops {
    std::uint64_t Delimiters;
    std::uint64_t Specials;
};

// The stops among the count (at most 64) bytes at from, in a line that starts at begin.
TStops FindStops(
    const char* from, std::size_t count, const char* begin, char delimiter, char quoteChar)
{
    TStops stops { 0, 0 };
    std::size_t i = 0;
#ifdef ROWFERRY_SSE2
    const __m128i wanted = _mm_set1_epi8(delimiter);
    const __m128i quote = _mm_set1_epi8(quoteChar);
    const __m128i zero = _mm_setzero_si128();
    // The sixteen bytes at at, the first drop of them already seen, as the bits from shift on.
    const auto add = [&](const char* at, std::size_t shift, int drop) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto d = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
        const auto s = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, zero))));
        stops.Delimiters |= std::uint64_t { d >> drop } << shift;
        stops.Specials |= std::uint64_t { s >> drop } << shift;
    };
    for (; i + 16 <= count; i += 16)
        add(from + i, i, 0);
    // The last few bytes: the sixteen that end with them when the line has that many, else one
    // by one below. Nothing outside the line is read.
    if (i < count && from + count - begin >= 16) {
        add(from + count - 16, i, static_cast<int>(16 - (count - i)));
        return stops;
    }
#else
    (void)begin;
#endif
    for (; i < count; ++i) {
        if (from[i] == delimiter)
            stops.Delimiters |= std::uint64_t { 1 } << i;
        else if (from[i] == quoteChar || from[i] == '\0')
            stops.Specials |= std::uint64_t { 1 } << i;
    }
    return stops;
}

// A value from start to stop, without its leading blanks unless they are kept.
void SetValue(
    TRecordBuffer& record, int field, const char* start, const char* stop, bool keepBlanks)
{
    while (!keepBlanks && start < stop && IsBlankByte(*start))
        ++start;
    record.SetView(field, std::string_view(start, static_cast<std::size_t>(stop - start)));
}

// The reader for a delimiter that is not the quote: one pass over the line, 64 bytes at a time,
// stopping only at delimiters, quotes and zero bytes. Blanks are only ever skipped between
// two stops, so a delimiter among them (a TAB, a space) still ends its value. Without a quote
// character the zero byte stands in for it, and a zero byte ends the line before it is ever
// taken for a quote.
int ReadValuesInOnePass(const char* begin, const char* end, char delimiter, char quote,
    bool multiLine, TRecordBuffer& record, bool keepBlanks)
{
    const int count = record.FieldCount();
    int field = 0;
    const char* start = begin; // of the value being read
    const char* block = begin;
    while (field < count) {
        if (block >= end) {
            SetValue(record, field, start, end, keepBlanks);
            return std::all_of(begin, end, IsBlankByte) ? 0 : field + 1;
        }
        const auto size = std::min<std::size_t>(64, static_cast<std::size_t>(end - block));
        const TStops stops = FindStops(block, size, begin, delimiter, quote);
        const char* next = block + size;
        for (std::uint64_t mask = stops.Delimiters | stops.Specials; mask != 0; mask &= mask - 1) {
            const char* at = block + std::countr_zero(mask);
            if (*at == delimiter) {
                SetValue(record, field, start, at, keepBlanks);
                if (++field == count)
                    return count;
                start = at + 1;
                continue;
            }
            if (*at == '\0') {
                // The line ends at its first zero byte.
                SetValue(record, field, start, at, keepBlanks);
                return std::all_of(begin, at, IsBlankByte) ? 0 : field + 1;
            }
            // A quote opens a quoted value only where the value begins; elsewhere it is text.
            if (!std::all_of(start, at, IsBlankByte))
                continue;
            const char* lineEnd = Find(at, end, '\0');
            const char* after = ReadQuoted(at, lineEnd, delimiter, quote, multiLine, record, field);
            if (after == lineEnd || ++field == count)
                return after == lineEnd ? field + 1 : count;
            // The value ended at a delimiter: go on after it.
            start = next = after + 1;
            break;
        }
        block = next;
    }
    return count;
}

} // namespace

int ReadDelimitedValues(std::string_view line, char delimiter, bool multiLine,
    TRecordBuffer& record, char quote, bool keepBlanks)
{
    const char* pos = line.data();
    if (delimiter != quote)
        return ReadValuesInOnePass(
            pos, pos + line.size(), delimiter, quote, multiLine, record, keepBlanks);
    // The delimiter is the quote character: there are no quoted values to read.
    const char* end = Find(pos, pos + line.size(), '\0');
    const int fieldCount = record.FieldCount();
    if (std::all_of(pos, end, IsBlankByte)) {
        if (keepBlanks && fieldCount > 0)
            record.SetView(0, std::string_view(pos, static_cast<std::size_t>(end - pos)));
        return 0;
    }
    for (int field = 0; field < fieldCount; ++field) {
        // A blank that separates values is never skipped: two in a row hold an empty value.
        const char* start = pos;
        while (pos < end && IsBlankByte(*pos) && *pos != delimiter)
            ++pos;
        if (keepBlanks)
            pos = start;
        if (pos == end)
            return field;
        if (quote != NoQuote && *pos == quote) {
            pos = ReadQuoted(pos, end, delimiter, quote, multiLine, record, field);
        } else {
            const char* stop = FindShort(pos, end, delimiter);
            record.SetView(field, std::string_view(pos, static_cast<std::size_t>(stop - pos)));
            pos = stop;
        }
        if (pos < end && *pos == delimiter)
            ++pos;
    }
    return fieldCount;
}

namespace {

// The first quote or zero byte from from on, or end.
const char* FindQuoteOrZero(const char* from, const char* end, char quoteChar)
{
#ifdef ROWFERRY_SSE2
    const __m128i quote = _mm_set1_epi8(quoteChar);
    const __m128i zero = _mm_setzero_si128();
    for (; end - from >= 16; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, zero))));
        if (mask != 0)
            return from + std::countr_zero(mask);
    }
#endif
    while (from < end && *from != quoteChar && *from != '\0')
        ++from;
    return from;
}

// A quoted value measured as ReadQuoted reads it.
struct TQuotedMeasure {
    const char* After; // the delimiter after the closing quote, or the end of the line
    std::size_t Length;
    const char* Text; // where the value's bytes lie as read; null when a doubled quote is in it
    bool Blank;
    bool Zero; // a zero byte came first: the line is left to the reader
};

TQuotedMeasure MeasureQuoted(const char* open, const char* end, char delimiter, char quoteChar,
    bool multiLine, bool trimSpaces)
{
    std::size_t pairs = 0;
    for (const char* scan = open + 1;;) {
        const char* quote = FindQuoteOrZero(scan, end, quoteChar);
        if (quote == end) {
            // Never closed: the rest of the line, opening quote included.
            const char* last = end;
            while (trimSpaces && last[-1] == ' ')
                --last;
            return { end, static_cast<std::size_t>(last - open), open, false, false };
        }
        if (*quote == '\0')
            return { end, 0, nullptr, false, true };
        const char* next = quote + 1;
        if (next < end && *next == quoteChar) {
            ++pairs;
            scan = next + 1;
            continue;
        }
        if (next == end || *next == delimiter || (!multiLine && (*next == '\r' || *next == '\n'))) {
            const char* last = quote;
            while (trimSpaces && last > open + 1 && last[-1] == ' ')
                --last;
            // What follows the closing quote up to the delimiter is dropped.
            const char* after = next;
            while (after < end && *after != delimiter && *after != '\0')
                ++after;
            const bool blank = std::all_of(open + 1, quote, IsBlankByte);
            return { after, static_cast<std::size_t>(last - open - 1) - pairs,
                pairs == 0 ? open + 1 : nullptr, blank, after < end && *after == '\0' };
        }
        scan = next; // a quote inside the value
    }
}

} // namespace

namespace {

// Whether the whole line is blanks: asked only of a line whose delimiter is a blank.
[[gnu::noinline, gnu::cold]] bool AllBlank(const char* begin, const char* end)
{
    return std::all_of(begin, end, IsBlankByte);
}

// The values of one line as they are measured, in order.
struct TValueMeter {
    std::span<std::size_t> Lengths;
    std::span<const char*> Starts;
    bool TrimSpaces;
    bool KeepBlanks;
    const char* Start; // of the value being read
    std::size_t Field = 0;
    bool More = false;
    bool LastBlank = false;
    bool Quoted = false; // a quoted value was met

    void Keep(std::size_t length, bool blank, const char* text)
    {
        if (Field < Lengths.size()) {
            Lengths[Field] = length;
            if (Field < Starts.size())
                Starts[Field] = text;
        } else
            More = More || !blank;
        LastBlank = blank;
        ++Field;
    }
    // A plain value from Start to stop, without its leading blanks unless they are kept.
    void EndValue(const char* stop)
    {
        const char* first = Start;
        while (first < stop && IsBlankByte(*first))
            ++first;
        Start = KeepBlanks ? Start : first;
        const char* last = stop;
        if (TrimSpaces)
            while (last > Start && last[-1] == ' ')
                --last;
        Keep(static_cast<std::size_t>(last - Start), first == stop, Start);
    }
    // The last value ends the line (unless a quoted one did).
    void Finish(
        const char* begin, const char* end, bool quotedToEnd, char delimiter, TLineMeasure& found)
    {
        found.MoreNonBlank = false;
        if (!quotedToEnd) {
            // A line of blanks (a blank delimiter among them) holds no value.
            const bool single = Field == 0;
            EndValue(end);
            if (single ? LastBlank : IsBlankByte(delimiter) && !Quoted && AllBlank(begin, end)) {
                found.Values = 0;
                return;
            }
        }
        found.Values = static_cast<int>(std::min(Field, Lengths.size() + 1));
        found.MoreNonBlank = More;
    }
};

} // namespace

bool MeasureLine(std::string_view line, char delimiter, bool multiLine, bool trimSpaces,
    std::span<std::size_t> lengths, TLineMeasure& found, char quote, std::span<const char*> starts,
    bool keepBlanks)
{
    // Without a quote character the zero byte stands in for it: a zero byte is met first.
    if (delimiter == quote)
        return false;
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    TValueMeter meter { lengths, starts, trimSpaces, keepBlanks, begin };
    // Sixteen bytes at a time (the last sixteen of the line for its tail, byte by byte in a
    // short line), stopping at delimiters, quotes and zero bytes; nothing outside the line is
    // read.
    const char* chunk = begin;
    bool quotedToEnd = false; // the last value is a quoted one that ends the line
    while (chunk < end) {
        const char* base = chunk;
        int drop = 0;
        if (end - chunk < 16 && line.size() >= 16) {
            base = end - 16;
            drop = static_cast<int>(chunk - base);
        }
        unsigned delimiters = 0;
        unsigned specials = 0;
        const int size = static_cast<int>(std::min<std::ptrdiff_t>(16, end - base));
#ifdef ROWFERRY_SSE2
        if (size == 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
            delimiters = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(delimiter))));
            specials = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(quote)),
                    _mm_cmpeq_epi8(bytes, _mm_setzero_si128()))));
        } else
#endif
        {
            for (int i = 0; i < size; ++i) {
                delimiters |= base[i] == delimiter ? 1u << i : 0u;
                specials |= base[i] == quote || base[i] == '\0' ? 1u << i : 0u;
            }
        }
        chunk = base + size;
        for (unsigned mask = (delimiters | specials) & (~0u << drop); mask != 0; mask &= mask - 1) {
            const char* at = base + std::countr_zero(mask);
            if (*at == delimiter) {
                meter.EndValue(at);
                meter.Start = at + 1;
                continue;
            }
            if (*at == '\0')
                return false;
            // A quote opens a quoted value only where the value begins; elsewhere it is text.
            if (!std::all_of(meter.Start, at, IsBlankByte))
                continue;
            const TQuotedMeasure quoted
                = MeasureQuoted(at, end, delimiter, quote, multiLine, trimSpaces);
            if (quoted.Zero)
                return false;
            meter.Quoted = true;
            meter.Keep(quoted.Length, quoted.Blank, quoted.Text);
            if (quoted.After == end) {
                quotedToEnd = true;
                chunk = end;
                break;
            }
            // The value ended at a delimiter: go on after it.
            meter.Start = chunk = quoted.After + 1;
            break;
        }
    }
    meter.Finish(begin, end, quotedToEnd, delimiter, found);
    return true;
}

bool HasEdgeBlanks(std::string_view line, char delimiter, bool multiLine, char quote)
{
    TRecordBuffer record;
    record.Reset(static_cast<int>(std::count(line.begin(), line.end(), delimiter)) + 1, true);
    ReadDelimitedValues(line, delimiter, multiLine, record, quote, true);
    for (int k = 0; k < record.FieldCount(); ++k) {
        const std::string_view value = record.Value(k);
        if (!value.empty() && (IsBlankByte(value.front()) || value.back() == ' '))
            return true;
    }
    return false;
}

bool EndsInsideQuotes(std::string_view line, char delimiter, bool inQuote, char quoteChar)
{
    if (quoteChar == NoQuote)
        return false;
    std::size_t pos = 0;
    const std::size_t end = line.size();
    for (;;) {
        if (!inQuote) {
            // Only a quote can open a value, and the values before the next quote are plain
            // text: go straight to the start of the value that holds it (after the last
            // delimiter before it), where blanks may come first.
            const std::size_t quote = line.find(quoteChar, pos);
            if (quote == std::string_view::npos)
                return false;
            if (delimiter != quoteChar) {
                const std::size_t before = line.substr(pos, quote - pos).rfind(delimiter);
                if (before != std::string_view::npos)
                    pos += before + 1;
            }
            // A value begins here: a quote after blanks opens it, anything else is plain text.
            while (pos < end && IsBlankByte(line[pos]) && line[pos] != delimiter)
                ++pos;
            if (pos < end && line[pos] == quoteChar) {
                inQuote = true;
                ++pos;
            } else {
                pos = line.find(delimiter, pos);
                if (pos == std::string_view::npos)
                    return false;
                ++pos;
                continue;
            }
        }
        const std::size_t quote = line.find(quoteChar, pos);
        if (quote == std::string_view::npos)
            return true;
        if (quote + 1 < end && line[quote + 1] == quoteChar) {
            pos = quote + 2;
            continue;
        }
        if (quote + 1 == end)
            return false;
        if (line[quote + 1] == delimiter) {
            inQuote = false;
            pos = quote + 2;
            continue;
        }
        pos = quote + 1; // a quote inside the value
    }
}

void AppendDelimitedValue(
    std::string& line, std::string_view value, char delimiter, bool multiLine, char quoteChar)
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
    const bool quote = quoteChar != NoQuote && !value.empty()
        && (value.front() == quoteChar || value.find(delimiter) != std::string_view::npos
            || (multiLine && hasBreak));
    if (!quote) {
        line += value;
    } else {
        line += quoteChar;
        for (char c : value) {
            if (c == quoteChar)
                line += quoteChar;
            line += c;
        }
        line += quoteChar;
    }
    line += delimiter;
}

} // namespace rowferry::table
