// DetectShape: the shape of a delimited file found from a sample of its content. Each candidate
// separator is tried on the whole sample as the reader reads (a quote opens a value only where
// the value begins, a pair of quotes stands for one, a quoted value may hold line breaks), and
// the one that splits the most records into the same number of values wins.

#include "table/file_shape.h"

#include "table/csv_format.h"
#include "table/file_access.h"
#include "table/text_conversion.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

using namespace rowferry::table;

namespace {

// The sample is read in parts of this size, this many at most (the whole file when it is no
// larger than that).
constexpr std::size_t SamplePart = std::size_t { 128 } << 10;
constexpr std::size_t SampleParts = 16;
// Lines looked at for titles before the line of names, and records for the line of names.
constexpr std::size_t MostSkipped = 50;
constexpr std::size_t HeaderRecords = 200;
// The share of records that must hold the same number of values.
constexpr double Consistent = 0.75;

constexpr std::array<char, 4> Usual { ';', ',', '\t', '|' };
// Other single bytes that tools use between values; bytes common inside values (the signs of
// dates, times, numbers, addresses) are left out, or a file of one column of dates would split.
constexpr std::array<char, 9> Unusual { '#', '~', '^', '!', '*', '$', '\x1F', '\x1E', '\x01' };

bool IsBreak(char c)
{
    return c == '\n' || c == '\r';
}

// One record of a part as a candidate reads it.
struct TRecord {
    int Values = 0; // 0 for a blank line
    int NonBlank = 0; // values that are not blank
    int TrailingEmpty = 0; // empty values at its end
    std::size_t Line = 0; // the line (from 0) of its part where it starts
};

// One value's bytes: unquoted, blanks at the ends left as read.
struct TValueSink {
    std::vector<std::string>* Values = nullptr;
    std::string Value;
    void Add(char c)
    {
        if (Values)
            Value += c;
    }
    void End()
    {
        if (Values)
            Values->emplace_back(StripBlanks(Value));
        Value.clear();
    }
};

// Reads the records of a part with this separator and quote. first: the part begins inside a
// line (its first line is left out); last: the part ends the file (else its last line is left
// out). values, when set, receives each record's values (for the first records only).
struct TReading {
    std::vector<TRecord> Records;
    std::int64_t Quoted = 0; // values enclosed in quotes
    bool Unclosed = false; // a quoted value ran to the end of a part
    std::vector<std::vector<std::string>> Values;
};

void ReadPart(std::string_view text, bool first, bool last, char delimiter, char quote,
    std::size_t keepValues, TReading& reading)
{
    std::size_t pos = 0;
    std::size_t line = 0;
    const std::size_t end = text.size();
    const auto skipBreak = [&](std::size_t at) {
        ++line;
        return at + (text[at] == '\r' && at + 1 < end && text[at + 1] == '\n' ? 2 : 1);
    };
    if (!first) {
        while (pos < end && !IsBreak(text[pos]))
            ++pos;
        if (pos == end)
            return;
        pos = skipBreak(pos);
        line = 0;
    }
    const std::size_t firstRecord = reading.Records.size();
    while (pos < end) {
        TRecord record;
        record.Line = line;
        std::vector<std::string> values;
        TValueSink sink;
        if (reading.Records.size() - firstRecord < keepValues)
            sink.Values = &values;
        bool anyByte = false; // a byte that is not blank, or a separator
        bool valueBlank = true;
        std::int64_t quoted = 0;
        bool closed = false; // the record ended at a break or at the part's end
        const auto endValue = [&] {
            ++record.Values;
            if (!valueBlank)
                ++record.NonBlank;
            record.TrailingEmpty = valueBlank ? record.TrailingEmpty + 1 : 0;
            valueBlank = true;
            sink.End();
        };
        enum { Start, Plain, Quoted, After } state = Start;
        while (pos < end && !closed) {
            const char c = text[pos];
            switch (state) {
            case Start:
            case Plain:
            case After:
                if (IsBreak(c)) {
                    closed = true;
                    break;
                }
                if (c == delimiter) {
                    anyByte = true;
                    endValue();
                    state = Start;
                } else if (state == Start && IsBlankByte(c)) {
                } else if (state == Start && quote != NoQuote && c == quote) {
                    anyByte = true;
                    valueBlank = false;
                    state = Quoted;
                } else {
                    if (!IsBlankByte(c)) {
                        anyByte = true;
                        valueBlank = false;
                    }
                    if (state != After)
                        sink.Add(c);
                    if (state == Start)
                        state = Plain;
                }
                ++pos;
                break;
            case Quoted:
                if (c == quote) {
                    const char next = pos + 1 < end ? text[pos + 1] : '\n';
                    if (next == quote) {
                        sink.Add(c);
                        pos += 2;
                        break;
                    }
                    if (next == delimiter || IsBreak(next)) {
                        ++quoted;
                        state = After;
                        ++pos;
                        break;
                    }
                }
                if (IsBreak(c)) {
                    // A break inside a quoted value: the record goes on over the next line.
                    sink.Add(c);
                    pos = skipBreak(pos);
                    break;
                }
                sink.Add(c);
                ++pos;
                break;
            }
        }
        if (pos == end && (!last || state == Quoted)) {
            // Cut by the part's end, or a quote never closed (a few lines at most would be cut).
            reading.Unclosed = reading.Unclosed || (state == Quoted && line - record.Line > 2);
            break;
        }
        if (anyByte || state != Start)
            endValue();
        if (!anyByte)
            record.Values = record.NonBlank = record.TrailingEmpty = 0;
        reading.Quoted += quoted;
        reading.Records.push_back(record);
        if (sink.Values)
            reading.Values.push_back(std::move(values));
        if (pos < end)
            pos = skipBreak(pos);
    }
}

// A sample's lines read with one separator and quote.
struct TTrial {
    char Delimiter = ';';
    char Quote = '"';
    TReading Reading; // Values only for the first part
    std::size_t FirstPartRecords = 0;
    int Values = 0; // the most frequent number of values
    std::size_t Skipped = 0; // records of the first part skipped before the line of names
    std::int64_t Lines = 0; // records counted (not skipped, not blank)
    std::int64_t Agreeing = 0;
    double Share() const { return Lines == 0 ? 0.0 : double(Agreeing) / double(Lines); }
};

TTrial Try(const TShapeSample& sample, char delimiter, char quote, std::size_t keepValues,
    const std::optional<int>& skipGiven)
{
    TTrial trial;
    trial.Delimiter = delimiter;
    trial.Quote = quote;
    for (std::size_t k = 0; k < sample.Parts.size(); ++k) {
        const bool last = sample.WholeFile || k + 1 == sample.Parts.size();
        ReadPart(sample.Parts[k], k == 0, last, delimiter, quote, k == 0 ? keepValues : 0,
            trial.Reading);
        if (k == 0)
            trial.FirstPartRecords = trial.Reading.Records.size();
    }
    const std::vector<TRecord>& records = trial.Reading.Records;
    std::map<int, std::int64_t> counts;
    for (const TRecord& record : records)
        if (record.Values > 0)
            ++counts[record.Values];
    if (counts.empty())
        return trial;
    trial.Values = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
    })->first;

    // Leading lines that are no part of the table: blank, a title (one value at most), or a
    // note with fewer values than the records after it hold, even without their empty ones at
    // the end, and at most half as many (a line of names short of a name or two is kept).
    std::size_t skipped = 0;
    if (skipGiven) {
        while (skipped < trial.FirstPartRecords
            && records[skipped].Line < static_cast<std::size_t>(*skipGiven))
            ++skipped;
    } else if (trial.Values >= 2) {
        const auto fewest = [&](std::size_t from) {
            int least = trial.Values;
            for (std::size_t i = from + 1; i < std::min(from + 6, trial.FirstPartRecords); ++i)
                if (records[i].Values > 0)
                    least = std::min(least, records[i].Values - records[i].TrailingEmpty);
            return least;
        };
        while (skipped < std::min(MostSkipped, trial.FirstPartRecords)) {
            const TRecord& record = records[skipped];
            if (record.Values != 0 && record.NonBlank > 1
                && (record.Values >= fewest(skipped) || record.Values * 2 > trial.Values))
                break;
            ++skipped;
        }
        if (skipped == std::min(MostSkipped, trial.FirstPartRecords))
            skipped = 0; // no line of the table found among them: nothing is skipped
    }
    trial.Skipped = skipped;
    for (std::size_t i = skipped; i < records.size(); ++i) {
        if (records[i].Values == 0)
            continue;
        ++trial.Lines;
        if (records[i].Values == trial.Values)
            ++trial.Agreeing;
    }
    return trial;
}

bool Better(const TTrial& a, const TTrial& b)
{
    // More records alike first, then more values (a byte inside values splits them in fewer).
    if (a.Agreeing * b.Lines != b.Agreeing * a.Lines)
        return a.Agreeing * b.Lines > b.Agreeing * a.Lines;
    return a.Values > b.Values;
}

// Between separators, among those that split alike, the one whose values are enclosed in quotes:
// a tool quotes a value because it holds its own separator, and a quote inside a value of
// another separator's reading encloses nothing.
bool SplitsBetter(const TTrial& a, const TTrial& b)
{
    if (a.Agreeing * b.Lines != b.Agreeing * a.Lines || a.Reading.Quoted == b.Reading.Quoted)
        return Better(a, b);
    return a.Reading.Quoted > b.Reading.Quoted;
}

// What a value looks like, for telling a line of names from a record.
enum class TKind { Empty, Number, Date, Text };

TKind KindOf(std::string_view value)
{
    value = StripBlanks(value);
    if (value.empty())
        return TKind::Empty;
    // Numbers and dates begin with a digit or a sign: a name such as E1 is text.
    if (!((value[0] >= '0' && value[0] <= '9') || value[0] == '+' || value[0] == '-'
            || value[0] == '.' || value[0] == ','))
        return TKind::Text;
    int digits = 0;
    int signs = 0; // of dates and times
    bool other = false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '/' || c == ':' || c == '-' || c == 'T')
            ++signs;
        else if (!(c == '.' || c == ',' || c == '+' || c == ' ' || c == '%' || c == '\'' || c == 'E'
                     || c == 'e'))
            other = true;
    }
    if (other || digits == 0)
        return TKind::Text;
    if (signs >= 2 && value.find_first_of("/:") != std::string_view::npos)
        return TKind::Date;
    if (signs >= 2 && value.size() >= 8 && value[4] == '-')
        return TKind::Date;
    return TKind::Number;
}

bool IsData(TKind kind)
{
    return kind == TKind::Number || kind == TKind::Date;
}

void FindHeader(const TTrial& trial, TShapeDetection& found)
{
    const auto& values = trial.Reading.Values;
    std::size_t first = trial.Skipped;
    while (first < values.size() && trial.Reading.Records[first].Values == 0)
        ++first;
    if (first >= values.size()) {
        found.Shape.Header = true;
        found.HeaderFound = TShapeDetection::THeaderFound::OneLine;
        return;
    }
    const std::vector<std::string>& names = values[first];
    const bool dataInNames = std::any_of(
        names.begin(), names.end(), [](const std::string& name) { return IsData(KindOf(name)); });
    std::vector<const std::vector<std::string>*> below;
    for (std::size_t i = first + 1; i < values.size(); ++i)
        if (trial.Reading.Records[i].Values > 0)
            below.push_back(&values[i]);
    if (below.empty()) {
        found.Shape.Header = !dataInNames;
        found.HeaderFound = TShapeDetection::THeaderFound::OneLine;
        return;
    }
    if (dataInNames) {
        found.Shape.Header = false;
        found.HeaderFound = TShapeDetection::THeaderFound::DataInFirstLine;
        return;
    }
    int overData = 0;
    int repeated = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const std::string_view name = StripBlanks(names[k]);
        int data = 0;
        int filled = 0;
        bool again = false;
        for (const auto* record : below) {
            if (k >= record->size())
                continue;
            const std::string_view value = StripBlanks((*record)[k]);
            const TKind kind = KindOf(value);
            filled += kind != TKind::Empty;
            data += IsData(kind);
            again = again || (!name.empty() && value == name);
        }
        if (!name.empty() && filled > 0 && data * 2 >= filled)
            ++overData;
        if (again)
            ++repeated;
    }
    using THeader = TShapeDetection::THeaderFound;
    if (repeated > overData) {
        found.Shape.Header = false;
        found.HeaderFound = THeader::NamesRepeated;
    } else {
        found.Shape.Header = true;
        found.HeaderFound = overData > 0 ? THeader::TextOverData : THeader::NamesNotRepeated;
    }
}

// Bytes that appear in the sample often enough to be a separator: at least once per line on
// the whole.
std::vector<char> Candidates(const TShapeSample& sample)
{
    std::array<std::int64_t, 256> seen {};
    std::int64_t breaks = 0;
    for (const std::string& part : sample.Parts) {
        for (const char c : part)
            ++seen[static_cast<unsigned char>(c)];
    }
    breaks = seen['\n'] + seen['\r'] - std::min(seen['\n'], seen['\r']) + 1;
    std::vector<char> candidates;
    for (const char c : Usual)
        if (seen[static_cast<unsigned char>(c)] > 0)
            candidates.push_back(c);
    for (const char c : Unusual)
        if (seen[static_cast<unsigned char>(c)] >= breaks)
            candidates.push_back(c);
    return candidates;
}

// A single quote opens values: it follows a separator or begins a line in one line of ten.
bool SingleQuotesOpenValues(const TShapeSample& sample)
{
    std::int64_t opening = 0;
    std::int64_t lines = 1;
    for (const std::string& part : sample.Parts) {
        for (std::size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            lines += c == '\n';
            if (c == '\'' && (i == 0 || std::strchr(";,\t|\n", part[i - 1]) != nullptr))
                ++opening;
        }
    }
    return opening * 10 >= lines;
}

} // namespace

bool ReadShapeSample(const std::string& fileName, TTextEncoding encoding, TShapeSample& sample)
{
    sample = {};
    if (!ReadFileParts(fileName, SamplePart, SampleParts, sample.Parts, sample.WholeFile))
        return false;
    if (sample.Parts.empty())
        return true;
    std::string& head = sample.Parts.front();
    if (encoding == TTextEncoding::Detect && head.size() >= 2) {
        if (head.compare(0, 2, "\xFF\xFE") == 0)
            encoding = TTextEncoding::Utf16LE;
        else if (head.compare(0, 2, "\xFE\xFF") == 0)
            encoding = TTextEncoding::Utf16BE;
    }
    if (encoding == TTextEncoding::Utf16LE || encoding == TTextEncoding::Utf16BE) {
        // The parts after the first may begin inside a character: only the first is looked at.
        sample.WholeFile = sample.WholeFile && sample.Parts.size() == 1;
        sample.Parts.resize(1);
        head.resize(head.size() & ~std::size_t { 1 });
        TFileBytes converted;
        if (ConvertToUtf8(head, encoding, converted) != TConversion::Done)
            return false;
        head.assign(converted.Data(), converted.Size());
    }
    if (head.compare(0, 3, "\xEF\xBB\xBF") == 0)
        head.erase(0, 3);
    return true;
}

TShapeDetection DetectShape(const TShapeSample& sample, const TShapeRequest& request)
{
    using TFound = TShapeDetection::TDelimiterFound;
    TShapeDetection found;
    found.WholeFile = sample.WholeFile;
    const char quoteFirst = request.Quote.value_or('"');
    const std::size_t keep = MostSkipped + HeaderRecords;
    const bool singleQuotes = !request.Quote && SingleQuotesOpenValues(sample);

    TTrial best;
    if (request.Delimiter) {
        best = Try(sample, *request.Delimiter, quoteFirst, keep, request.SkipLines);
        found.DelimiterFound = TFound::Given;
    } else {
        std::vector<TTrial> trials;
        for (const char c : Candidates(sample)) {
            trials.push_back(Try(sample, c, quoteFirst, keep, request.SkipLines));
            // A value quoted with single quotes may hold the separator.
            if (singleQuotes) {
                TTrial single = Try(sample, c, '\'', keep, request.SkipLines);
                if (single.Reading.Quoted > trials.back().Reading.Quoted
                    && Better(single, trials.back()))
                    trials.back() = std::move(single);
            }
        }
        // The usual separators come first and stay first among equals.
        std::stable_sort(trials.begin(), trials.end(), SplitsBetter);
        const auto usable
            = [](const TTrial& t) { return t.Values >= 2 && t.Share() >= Consistent; };
        const auto equal = [](const TTrial& a, const TTrial& b) {
            return !SplitsBetter(a, b) && !SplitsBetter(b, a);
        };
        if (!trials.empty() && usable(trials.front())) {
            found.DelimiterFound = TFound::Consistent;
            for (std::size_t i = 1; i < trials.size() && equal(trials.front(), trials[i]); ++i)
                found.DelimiterFound = TFound::Tie;
        }
        if (found.DelimiterFound == TFound::Consistent) {
            best = std::move(trials.front());
        } else {
            // No separator, or several equally likely: ';' is kept, and the others named.
            if (found.DelimiterFound == TFound::Tie)
                for (std::size_t i = 0; i < trials.size() && equal(trials.front(), trials[i]); ++i)
                    if (trials[i].Delimiter != ';')
                        found.Rivals += trials[i].Delimiter;
            const auto semicolon = std::find_if(
                trials.begin(), trials.end(), [](const TTrial& t) { return t.Delimiter == ';'; });
            best = semicolon != trials.end() && semicolon->Quote == quoteFirst
                ? std::move(*semicolon)
                : Try(sample, ';', quoteFirst, keep, request.SkipLines);
        }
    }

    // The quote: the one that reads the most records alike and, among equals, encloses the
    // most values; the double quote when none encloses any.
    if (request.Quote) {
        found.QuoteGiven = true;
    } else {
        for (const char quote : { '"', '\'', NoQuote }) {
            // Tried only where it may read otherwise: single quotes that open values, no quote
            // where a double quote was left open or the records do not all read alike.
            const bool worth = quote == '\''
                ? singleQuotes
                : quote == '"' || best.Reading.Unclosed || best.Agreeing < best.Lines;
            if (quote == best.Quote || !worth)
                continue;
            TTrial other = Try(sample, best.Delimiter, quote, keep, request.SkipLines);
            const bool moreQuoted = other.Reading.Quoted > best.Reading.Quoted
                && (best.Quote != '"' || best.Reading.Quoted == 0 || quote == NoQuote);
            // Reading as many records alike and more of them: a quote that never closes held
            // the others back.
            if (Better(other, best)
                || (!Better(best, other) && (moreQuoted || other.Agreeing > best.Agreeing)))
                best = std::move(other);
        }
    }

    found.Shape.Delimiter = best.Delimiter;
    found.Shape.Quote = best.Quote;
    found.Values = std::max(1, best.Values);
    found.Lines = best.Lines;
    found.Agreeing = best.Agreeing;
    found.QuotedValues = best.Reading.Quoted;
    found.SkipGiven = request.SkipLines.has_value();
    found.Shape.SkipLines = request.SkipLines
        ? *request.SkipLines
        : (best.Skipped < best.FirstPartRecords
                ? static_cast<int>(best.Reading.Records[best.Skipped].Line)
                : 0);
    if (request.Header) {
        found.Shape.Header = *request.Header;
        found.HeaderFound = TShapeDetection::THeaderFound::Given;
    } else {
        FindHeader(best, found);
    }
    // The line of names is no record: the count is of the records under it.
    if (found.Shape.Header && best.Skipped < best.FirstPartRecords
        && best.Reading.Records[best.Skipped].Values != 0 && found.Lines > 0) {
        --found.Lines;
        if (best.Reading.Records[best.Skipped].Values == best.Values)
            --found.Agreeing;
    }
    return found;
}
