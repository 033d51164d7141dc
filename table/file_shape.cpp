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
#include <bit>
#include <cstring>
#include <map>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define ROWFERRY_SSE2 1
#endif

using namespace rowferry::table;

namespace {

// The sample is read in parts of this size, this many at most (the whole file when it is no
// larger than that).
constexpr std::size_t SamplePart = std::size_t { 128 } << 10;
constexpr std::size_t SampleParts = 16;
// Lines looked at for titles and notes before the line of names (an instrument's export may
// start with tens of lines about the run), and records looked at for the line of names.
constexpr std::size_t MostSkipped = 100;
constexpr std::size_t HeaderRecords = 200;
// The share of records that must be read alike: holding the same number of values, or lying in
// blocks of lines that each hold the same number.
constexpr double Consistent = 0.75;
// Lines in a row holding the same number of values that make a block (fewer when the file has
// no longer run).
constexpr std::int64_t BlockLines = 5;

constexpr std::array<char, 4> Usual { ';', ',', '\t', '|' };
// Other single bytes that tools use between values; bytes common inside values (the signs of
// dates, times, numbers, addresses) are left out, or a file of one column of dates would split.
constexpr std::array<char, 9> Unusual { '#', '~', '^', '!', '*', '$', '\x1F', '\x1E', '\x01' };

bool IsBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Where the first separator or line break is from pos on (the end when there is none): sixteen
// bytes at a time, as a plain value is passed over.
std::size_t NextStop(std::string_view text, std::size_t pos, char delimiter)
{
    const std::size_t end = text.size();
#ifdef ROWFERRY_SSE2
    const __m128i wanted = _mm_set1_epi8(delimiter);
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; pos + 16 <= end; pos += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(bytes, wanted),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)))));
        if (mask != 0)
            return pos + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    while (pos < end && text[pos] != delimiter && !IsBreak(text[pos]))
        ++pos;
    return pos;
}

// One record of a part as a candidate reads it.
struct TRecord {
    int Values = 0; // 0 for a blank line
    int NonBlank = 0; // values that are not blank
    int TrailingEmpty = 0; // empty values at its end
    std::size_t Line = 0; // the line (from 0) of its part where it starts
    bool MultiLine = false; // a quoted value in it holds a line break
};

// What a value looks like, for telling a line of names from a record.
enum class TKind { Empty, Integer, Number, Date, Text };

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
    bool onlyDigits = true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            continue;
        }
        if (!(i == 0 && (c == '+' || c == '-')))
            onlyDigits = false;
        if (c == '/' || c == ':' || c == '-' || c == 'T')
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
    return onlyDigits ? TKind::Integer : TKind::Number;
}

bool IsData(TKind kind)
{
    return kind == TKind::Integer || kind == TKind::Number || kind == TKind::Date;
}

// One value's bytes: unquoted, blanks at the ends left as read.
// Of the values kept, how many are unquoted text holding a byte that separates values in
// another usual reading: values a reading has not split.
struct TValueCounts {
    std::int64_t Kept = 0;
    std::int64_t Unsplit = 0;
};

struct TValueSink {
    std::vector<std::string>* Values = nullptr;
    TValueCounts* Counts = nullptr;
    char Delimiter = ';';
    bool Quoted = false; // the value was enclosed in quotes
    std::string Value;
    void Add(char c)
    {
        if (Values)
            Value += c;
    }
    void End()
    {
        if (Values) {
            ++Counts->Kept;
            // A number or a date holds its own signs (a decimal comma).
            if (!Quoted && KindOf(Value) == TKind::Text)
                for (const char other : { ';', ',', '\t', '|' })
                    if (other != Delimiter && Value.find(other) != std::string::npos) {
                        ++Counts->Unsplit;
                        break;
                    }
            Values->emplace_back(StripBlanks(Value));
        }
        Value.clear();
        Quoted = false;
    }
};

// Reads the records of a part with this separator and quote. first: the part begins inside a
// line (its first line is left out); last: the part ends the file (else its last line is left
// out). values, when set, receives each record's values (for the first records only). On the
// line plainLine of the part (if any) the quote is a character like any other.
struct TReading {
    std::vector<TRecord> Records;
    std::int64_t Quoted = 0; // values enclosed in quotes
    bool Unclosed = false; // a quoted value ran to the end of a part
    // The line (from 0) of the first part where a quoted value opened that never closed.
    std::optional<std::size_t> UnclosedLine;
    std::vector<std::vector<std::string>> Values;
    TValueCounts Counts; // of the values in Values
    // How often each byte was met inside quoted values.
    std::array<std::int64_t, 256> InQuotes {};
    // The bytes of each part that its records cover, from the first record's start to the last
    // one's end.
    std::vector<std::string_view> Read;
};

constexpr std::size_t NoLine = static_cast<std::size_t>(-1);

void ReadPart(std::string_view text, bool first, bool last, char delimiter, char quote,
    std::size_t keepValues, TReading& reading, std::size_t plainLine = NoLine)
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
        if (pos == end) {
            reading.Read.emplace_back();
            return;
        }
        pos = skipBreak(pos);
        line = 0;
    }
    const std::size_t firstRecord = reading.Records.size();
    const std::size_t regionBegin = pos;
    std::size_t regionEnd = pos;
    while (pos < end) {
        TRecord record;
        record.Line = line;
        std::vector<std::string> values;
        TValueSink sink;
        sink.Counts = &reading.Counts;
        sink.Delimiter = delimiter;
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
            if (state == Plain || state == After) {
                // Nothing but a separator or a break changes what a plain value is.
                const std::size_t from = pos;
                pos = NextStop(text, pos, delimiter);
                if (state == Plain && sink.Values)
                    sink.Value.append(text.substr(from, pos - from));
                if (pos == end)
                    break;
            }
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
                } else if (state == Start && quote != NoQuote && c == quote
                    && record.Line != plainLine) {
                    anyByte = true;
                    valueBlank = false;
                    sink.Quoted = true;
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
                ++reading.InQuotes[static_cast<unsigned char>(c)];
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
                    record.MultiLine = true;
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
            if (state == Quoted && first && !reading.UnclosedLine)
                reading.UnclosedLine = record.Line;
            break;
        }
        if (anyByte || state != Start)
            endValue();
        if (!anyByte)
            record.Values = record.NonBlank = record.TrailingEmpty = 0;
        reading.Quoted += quoted;
        reading.Records.push_back(record);
        regionEnd = pos;
        if (sink.Values)
            reading.Values.push_back(std::move(values));
        if (pos < end)
            pos = skipBreak(pos);
    }
    reading.Read.push_back(text.substr(regionBegin, regionEnd - regionBegin));
}

// A sample's lines read with one separator and quote.
struct TTrial {
    char Delimiter = ';';
    char Quote = '"';
    TReading Reading; // Values only for the first part
    std::size_t FirstPartRecords = 0;
    std::vector<std::size_t> PartEnds; // the index after each part's last record
    int Values = 0; // the records' number of values: that of the first block, else the most frequent
    std::size_t Skipped = 0; // records of the first part skipped before the line of names
    std::int64_t Lines = 0; // records counted (not skipped, not blank)
    std::int64_t Agreeing = 0; // of them, those holding Values values
    std::int64_t InBlocks = 0; // of them, those in blocks of lines alike (of any number of values)
    std::int64_t SkippedLines = 0; // records skipped before the table that are not blank
    std::int64_t Fitting = 0; // records of more values, the ones beyond Values empty
    std::int64_t Short = 0; // records of fewer values
    // Records read alike: those of the table's number of values or with empty ones beyond it,
    // and those of fewer values too (records that leave out their empty last values) where
    // hardly any holds more.
    std::int64_t Alike() const
    {
        const std::int64_t over = Lines - Agreeing - Fitting - Short;
        return Agreeing + Fitting + (over * 20 <= Lines ? Short : 0);
    }
    std::size_t PlainNamesLine = NoLine; // the line of names, read with its quote as a character
    // The first line (from 0, of the first part) of a later block of another number of values.
    std::size_t OtherBlockLine = NoLine;
    int OtherBlockValues = 0;
    std::size_t RepeatedNames = 0; // copies of the line of names under it, skipped
    std::size_t FirstNames = NoLine; // the record of the first copy of the line of names
    double Share() const
    {
        return Lines == 0 ? 0.0 : double(std::max(Alike(), InBlocks)) / double(Lines);
    }
};

// A run of records that hold the same number of values (two or more), blank lines between them
// left aside: records [Begin, End) of one part.
struct TBlock {
    std::size_t Begin = 0;
    std::size_t End = 0;
    int Values = 0;
    std::int64_t Records = 0;
};

std::vector<TBlock> Blocks(const TTrial& trial)
{
    const std::vector<TRecord>& records = trial.Reading.Records;
    std::vector<TBlock> blocks;
    std::size_t partBegin = 0;
    for (const std::size_t partEnd : trial.PartEnds) {
        TBlock run;
        for (std::size_t i = partBegin; i < partEnd; ++i) {
            const int values = records[i].Values;
            if (values == 0)
                continue;
            if (values != run.Values || run.Records == 0) {
                if (run.Records > 0 && run.Values >= 2)
                    blocks.push_back(run);
                run = { i, i, values, 0 };
            }
            run.End = i + 1;
            ++run.Records;
        }
        if (run.Records > 0 && run.Values >= 2)
            blocks.push_back(run);
        partBegin = partEnd;
    }
    return blocks;
}

bool HoldsData(const std::vector<std::string>& values)
{
    return std::any_of(values.begin(), values.end(),
        [](const std::string& value) { return IsData(KindOf(value)); });
}

// The kind most values of each column of a block hold (Empty where all are empty), from the
// values kept of its first records.
std::vector<TKind> ColumnKinds(const TTrial& trial, const TBlock& block)
{
    const auto& values = trial.Reading.Values;
    std::vector<std::array<int, 5>> counts(static_cast<std::size_t>(block.Values));
    for (std::size_t i = block.Begin; i < std::min({ block.End, values.size(), block.Begin + 50 });
         ++i) {
        if (trial.Reading.Records[i].Values != block.Values)
            continue;
        for (std::size_t k = 0; k < counts.size() && k < values[i].size(); ++k)
            ++counts[k][static_cast<std::size_t>(KindOf(values[i][k]))];
    }
    std::vector<TKind> kinds;
    for (std::array<int, 5>& count : counts) {
        count[static_cast<std::size_t>(TKind::Empty)] = 0;
        const auto most = std::max_element(count.begin(), count.end());
        kinds.push_back(*most == 0 ? TKind::Empty : static_cast<TKind>(most - count.begin()));
    }
    return kinds;
}

// A record like those whose columns hold these kinds: more of its values of their column's kind
// than not. A line of one value or none, or one not kept, is not (a title, a blank line).
bool LikeRecord(const TTrial& trial, std::size_t index, const std::vector<TKind>& kinds)
{
    const auto& values = trial.Reading.Values;
    if (index >= values.size() || trial.Reading.Records[index].NonBlank < 2)
        return false;
    int alike = 0;
    int differ = 0;
    for (std::size_t k = 0; k < kinds.size() && k < values[index].size(); ++k) {
        const TKind kind = KindOf(values[index][k]);
        if (kind == TKind::Empty || kinds[k] == TKind::Empty)
            continue;
        (kind == kinds[k] ? alike : differ) += 1;
    }
    return alike > differ;
}

// Most records of the block are like those whose columns hold these kinds.
bool LikeRecords(const TTrial& trial, const TBlock& block, const std::vector<TKind>& kinds)
{
    std::int64_t like = 0;
    std::int64_t looked = 0;
    for (std::size_t i = block.Begin; i < block.End; ++i) {
        if (trial.Reading.Records[i].Values == 0)
            continue;
        ++looked;
        like += LikeRecord(trial, i, kinds);
    }
    return like * 2 > looked;
}

// Where the table begins by its blocks: the first long block that no wider one follows within
// the lines looked at for titles, with the records before it that are like its own, and the line
// of names just above when it is short of a name or two (or has more). False when there is no
// long block there.
bool FindTableStart(TTrial& trial, const std::vector<TBlock>& blocks)
{
    const std::vector<TRecord>& records = trial.Reading.Records;
    std::int64_t longest = 0;
    for (const TBlock& block : blocks)
        longest = std::max(longest, block.Records);
    // A block is two lines at least, five when the file has such.
    const std::int64_t minimum = std::max<std::int64_t>(2, std::min(BlockLines, longest));
    const auto isLong = [&](const TBlock& block) { return block.Records >= minimum; };
    const auto nearTop = [&](const TBlock& block) {
        return block.Begin < trial.FirstPartRecords && records[block.Begin].Line < MostSkipped;
    };
    const TBlock* table = nullptr;
    for (std::size_t b = 0; b < blocks.size() && !table; ++b) {
        if (!isLong(blocks[b]) || !nearTop(blocks[b]))
            continue;
        // A narrower block over a wider one is records of it that lack their last values (their
        // values are of the same kinds), or notes about it: pairs of a label and a value, or few
        // lines beside the table's. Otherwise it is the first of two tables.
        const bool widerBelow = std::any_of(blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1,
            blocks.end(), [&](const TBlock& later) {
                if (!isLong(later) || !nearTop(later) || later.Values <= blocks[b].Values)
                    return false;
                return blocks[b].Values <= 2 || blocks[b].Records * 4 <= later.Records
                    || LikeRecords(trial, blocks[b], ColumnKinds(trial, later));
            });
        if (!widerBelow)
            table = &blocks[b];
    }
    if (!table)
        return false;
    trial.Values = table->Values;
    // The records before its block of its width or like its own (of the same kinds of values,
    // some of them perhaps without their last values), with at most two others in a row.
    const std::vector<TKind> kinds = ColumnKinds(trial, *table);
    std::size_t start = table->Begin;
    int others = 0;
    for (std::size_t i = table->Begin; i-- > 0;) {
        if (records[i].Values == 0)
            continue;
        if (records[i].Values == trial.Values || LikeRecord(trial, i, kinds)) {
            start = i;
            others = 0;
        } else if (++others > 2) {
            break;
        }
    }
    // The line just above: the line of names, short of a name or two or with more, as the
    // count alone finds it (below), unless the table's first line is itself names over records
    // (text over numbers or dates): the line above it is then a title.
    std::size_t above = start;
    while (above > 0 && records[above - 1].Values == 0)
        --above;
    const auto& values = trial.Reading.Values;
    if (above > 0 && start < values.size()) {
        const TRecord& names = records[above - 1];
        int fewest = trial.Values;
        std::size_t next = start + 1;
        while (next < values.size() && records[next].Values == 0)
            ++next;
        for (std::size_t i = start; i < std::min(start + 5, trial.FirstPartRecords); ++i)
            if (records[i].Values > 0)
                fewest = std::min(fewest, records[i].Values - records[i].TrailingEmpty);
        const bool firstNames
            = next < values.size() && !HoldsData(values[start]) && HoldsData(values[next]);
        if (names.NonBlank > 1 && (names.Values * 2 > trial.Values || names.Values >= fewest)
            && !firstNames)
            start = above - 1;
    }
    trial.Skipped = start;
    for (const TBlock& block : blocks)
        if (block.Begin > table->Begin && isLong(block) && block.Values != trial.Values) {
            if (block.Begin < trial.FirstPartRecords) {
                trial.OtherBlockLine = records[block.Begin].Line;
                trial.OtherBlockValues = block.Values;
            }
            break;
        }
    return true;
}

// The most frequent number of values, and the leading lines that are no part of the table:
// blank, a title (one value at most), or a note with fewer values than the records after it
// hold, even without their empty ones at the end, and at most half as many (a line of names
// short of a name or two is kept).
void FindTableByCounts(TTrial& trial, const std::optional<int>& skipGiven)
{
    const std::vector<TRecord>& records = trial.Reading.Records;
    std::map<int, std::int64_t> counts;
    for (const TRecord& record : records)
        if (record.Values > 0)
            ++counts[record.Values];
    trial.Values = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second || (a.second == b.second && a.first < b.first);
    })->first;
    if (skipGiven || trial.Values < 2)
        return;
    std::size_t skipped = 0;
    const auto fewest = [&](std::size_t from) {
        int least = trial.Values;
        for (std::size_t i = from + 1; i < std::min(from + 6, trial.FirstPartRecords); ++i)
            if (records[i].Values > 0)
                least = std::min(least, records[i].Values - records[i].TrailingEmpty);
        return least;
    };
    const std::size_t most = std::min(MostSkipped, trial.FirstPartRecords);
    while (skipped < most) {
        const TRecord& record = records[skipped];
        if (record.Values != 0 && record.NonBlank > 1
            && (record.Values >= fewest(skipped) || record.Values * 2 > trial.Values))
            break;
        ++skipped;
    }
    trial.Skipped = skipped == most ? 0 : skipped; // no line of the table found: none skipped
}

void ReadTrial(const TShapeSample& sample, std::size_t keepValues,
    const std::optional<int>& skipGiven, TTrial& trial)
{
    trial.Reading = {};
    trial.PartEnds.clear();
    for (std::size_t k = 0; k < sample.Parts.size(); ++k) {
        const bool last = sample.WholeFile || k + 1 == sample.Parts.size();
        ReadPart(sample.Parts[k], k == 0, last, trial.Delimiter, trial.Quote,
            k == 0 ? keepValues : 0, trial.Reading, k == 0 ? trial.PlainNamesLine : NoLine);
        trial.PartEnds.push_back(trial.Reading.Records.size());
    }
    trial.FirstPartRecords = trial.PartEnds.front();
    const std::vector<TRecord>& records = trial.Reading.Records;
    trial.Values = 0;
    trial.Skipped = 0;
    trial.Lines = trial.Agreeing = trial.InBlocks = trial.SkippedLines = 0;
    trial.Fitting = trial.Short = 0;
    trial.OtherBlockLine = NoLine;
    if (std::none_of(records.begin(), records.end(), [](const TRecord& r) { return r.Values > 0; }))
        return;
    const std::vector<TBlock> blocks = Blocks(trial);
    if (skipGiven) {
        FindTableByCounts(trial, skipGiven);
        while (trial.Skipped < trial.FirstPartRecords
            && records[trial.Skipped].Line < static_cast<std::size_t>(*skipGiven))
            ++trial.Skipped;
    } else if (!FindTableStart(trial, blocks)) {
        FindTableByCounts(trial, skipGiven);
    }
    // Records in blocks of five lines or more: in a file of tables one under the other, most.
    for (const TBlock& block : blocks)
        if (block.Records >= BlockLines)
            for (std::size_t i = std::max(block.Begin, trial.Skipped); i < block.End; ++i)
                trial.InBlocks += records[i].Values > 0;
    for (std::size_t i = 0; i < trial.Skipped; ++i)
        trial.SkippedLines += records[i].Values > 0;
    for (std::size_t i = trial.Skipped; i < records.size(); ++i) {
        const TRecord& record = records[i];
        if (record.Values == 0)
            continue;
        ++trial.Lines;
        if (record.Values == trial.Values)
            ++trial.Agreeing;
        else if (record.Values > trial.Values && record.Values - record.TrailingEmpty <= trial.Values)
            ++trial.Fitting; // empty values after the last column lose nothing
        else if (record.Values < trial.Values)
            ++trial.Short;
    }
}

bool Better(const TTrial& a, const TTrial& b, bool split = true);

TTrial Try(const TShapeSample& sample, char delimiter, char quote, std::size_t keepValues,
    const std::optional<int>& skipGiven)
{
    TTrial trial;
    trial.Delimiter = delimiter;
    trial.Quote = quote;
    ReadTrial(sample, keepValues, skipGiven, trial);
    // A quote in the line of names that opens a value never closed on that line is a stray one:
    // the table reads that line on its own, the quote as a character. Read so, when that gives
    // the line the records' number of values and reads the records at least as well.
    if (quote == NoQuote || sample.Parts.empty())
        return trial;
    const std::vector<TRecord>& records = trial.Reading.Records;
    std::size_t names = NoLine;
    if (trial.Skipped < trial.FirstPartRecords && records[trial.Skipped].MultiLine)
        names = records[trial.Skipped].Line;
    else if (trial.Reading.UnclosedLine && *trial.Reading.UnclosedLine < MostSkipped)
        names = *trial.Reading.UnclosedLine;
    if (names == NoLine)
        return trial;
    TTrial plain;
    plain.Delimiter = delimiter;
    plain.Quote = quote;
    plain.PlainNamesLine = names;
    ReadTrial(sample, keepValues, skipGiven, plain);
    const std::vector<TRecord>& read = plain.Reading.Records;
    if (plain.Skipped < plain.FirstPartRecords && read[plain.Skipped].Line == names
        && read[plain.Skipped].Values == plain.Values && !Better(trial, plain, false))
        return plain;
    return trial;
}

// How well a reading reads the sample: the share of its lines read alike, times the share of its
// values it has split (an unquoted value that holds another usual separator is likely two).
double Score(const TTrial& t, bool split = true)
{
    const std::int64_t lines = t.Lines + t.SkippedLines;
    if (lines == 0)
        return 0.0;
    const TValueCounts& counts = t.Reading.Counts;
    const double splitShare = !split || counts.Kept == 0
        ? 1.0
        : double(counts.Kept - counts.Unsplit) / double(counts.Kept);
    return double(std::max(t.Alike(), t.InBlocks)) / double(lines) * splitShare;
}

// split: the share of values split counts (readings with other separators); without it, for
// readings of one separator with other quotes, only how alike the lines read.
bool Better(const TTrial& a, const TTrial& b, bool split)
{
    // The better score first (the lines a reading skips before the table count as not alike:
    // a reading that must leave the line of names out to read the records alike, as one decimal
    // comma a record does in a ';' file, reads the file worse than one that reads it too), then
    // more lines holding the table's number of values, then more values (a byte inside values
    // splits them in fewer).
    const double scoreA = Score(a, split);
    const double scoreB = Score(b, split);
    if (scoreA != scoreB)
        return scoreA > scoreB;
    const std::int64_t linesA = a.Lines + a.SkippedLines;
    const std::int64_t linesB = b.Lines + b.SkippedLines;
    if (a.Agreeing * linesB != b.Agreeing * linesA)
        return a.Agreeing * linesB > b.Agreeing * linesA;
    return a.Values > b.Values;
}

bool ReadAlike(const TTrial& a, const TTrial& b)
{
    return Score(a) == Score(b);
}

// Between separators, among those that split alike, the one whose values are enclosed in quotes:
// a tool quotes a value because it holds its own separator, and a quote inside a value of
// another separator's reading encloses nothing.
bool SplitsBetter(const TTrial& a, const TTrial& b)
{
    if (!ReadAlike(a, b) || a.Reading.Quoted == b.Reading.Quoted)
        return Better(a, b);
    return a.Reading.Quoted > b.Reading.Quoted;
}

bool SameValues(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void FindHeader(TTrial& trial, TShapeDetection& found)
{
    using THeader = TShapeDetection::THeaderFound;
    const auto& values = trial.Reading.Values;
    const auto& records = trial.Reading.Records;
    std::size_t first = trial.Skipped;
    while (first < values.size() && records[first].Values == 0)
        ++first;
    if (first >= values.size()) {
        found.Shape.Header = true;
        found.HeaderFound = THeader::OneLine;
        return;
    }
    trial.FirstNames = first;
    const std::vector<std::string>& names = values[first];
    const bool dataInNames = HoldsData(names);
    // The records under it, those of the table's number of values when there are such (not a
    // second table's); the line itself met again (a second table's line of names, or the line
    // written twice) is no record.
    std::vector<const std::vector<std::string>*> below;
    for (const bool anyWidth : { false, true }) {
        for (std::size_t i = first + 1; i < values.size(); ++i)
            if (records[i].Values > 0 && (anyWidth || records[i].Values == trial.Values)
                && !SameValues(values[i], names))
                below.push_back(&values[i]);
        if (!below.empty())
            break;
    }
    if (below.empty()) {
        found.Shape.Header = !dataInNames;
        found.HeaderFound = THeader::OneLine;
    } else {
        // Column by column: is the name of another kind than most values under it?
        int differ = 0;
        int alike = 0;
        int overData = 0;
        int named = 0;
        int repeated = 0;
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string_view name = StripBlanks(names[k]);
            if (name.empty())
                continue;
            ++named;
            std::array<int, 5> kinds {};
            bool again = false;
            for (const auto* record : below) {
                if (k >= record->size())
                    continue;
                const std::string_view value = StripBlanks((*record)[k]);
                ++kinds[static_cast<std::size_t>(KindOf(value))];
                again = again || value == name;
            }
            kinds[static_cast<std::size_t>(TKind::Empty)] = 0;
            const auto most = std::max_element(kinds.begin(), kinds.end());
            repeated += again;
            // A column of values of many kinds tells nothing: two in three must be of one.
            int filled = 0;
            for (const int count : kinds)
                filled += count;
            if (*most == 0 || *most * 3 < filled * 2)
                continue;
            const auto kind = static_cast<TKind>(most - kinds.begin());
            if (kind == KindOf(name))
                ++alike;
            else
                ++differ;
            overData += IsData(kind) && !IsData(KindOf(name));
        }
        if (differ > alike) {
            found.Shape.Header = true;
            found.HeaderFound = dataInNames ? THeader::KindsDiffer : THeader::TextOverData;
        } else if (dataInNames) {
            found.Shape.Header = false;
            found.HeaderFound = THeader::DataInFirstLine;
        } else if (repeated * 2 > named) {
            found.Shape.Header = false;
            found.HeaderFound = THeader::NamesRepeated;
        } else {
            found.Shape.Header = true;
            found.HeaderFound = overData > 0 ? THeader::TextOverData : THeader::NamesNotRepeated;
        }
    }
    if (!found.Shape.Header)
        return;
    // The line of names written more than once at the top: the last copy names the columns.
    std::size_t last = first;
    for (std::size_t i = first + 1; i < values.size(); ++i) {
        if (records[i].Values == 0)
            continue;
        if (!SameValues(values[i], names))
            break;
        last = i;
        ++trial.RepeatedNames;
    }
    trial.Skipped = last;
}

// Bytes that appear in the sample often enough to be a separator: at least once per line on
// the whole. The space comes last, apart: it is tried only when no other separator reads the
// records alike, for it is in the values of text everywhere.
std::vector<char> Candidates(const TShapeSample& sample, bool& space)
{
    // Four tables in turn, so that a run of one byte does not wait on its own count.
    std::array<std::array<std::int64_t, 256>, 4> counts {};
    for (const std::string& part : sample.Parts) {
        std::size_t i = 0;
        for (; i + 4 <= part.size(); i += 4)
            for (std::size_t k = 0; k < 4; ++k)
                ++counts[k][static_cast<unsigned char>(part[i + k])];
        for (; i < part.size(); ++i)
            ++counts[0][static_cast<unsigned char>(part[i])];
    }
    std::array<std::int64_t, 256> seen {};
    for (std::size_t c = 0; c < 256; ++c)
        seen[c] = counts[0][c] + counts[1][c] + counts[2][c] + counts[3][c];
    std::int64_t breaks = 0;
    breaks = seen['\n'] + seen['\r'] - std::min(seen['\n'], seen['\r']) + 1;
    std::vector<char> candidates;
    for (const char c : Usual)
        if (seen[static_cast<unsigned char>(c)] > 0)
            candidates.push_back(c);
    for (const char c : Unusual)
        if (seen[static_cast<unsigned char>(c)] >= breaks)
            candidates.push_back(c);
    space = seen[' '] >= breaks;
    return candidates;
}

// A reading by spaces is a table when a column holds numbers or dates throughout: words of text
// split by spaces hold none, and lines of words rarely hold the same number of them otherwise.
bool SpacesSplitData(const TTrial& trial)
{
    const auto& values = trial.Reading.Values;
    const auto& records = trial.Reading.Records;
    for (int k = 0; k < trial.Values; ++k) {
        std::int64_t data = 0;
        bool text = false;
        for (std::size_t i = trial.Skipped + 1; i < values.size() && !text; ++i) {
            if (records[i].Values != trial.Values)
                continue;
            const TKind kind = KindOf(values[i][static_cast<std::size_t>(k)]);
            text = kind == TKind::Text;
            data += IsData(kind);
        }
        if (!text && data > 0)
            return true;
    }
    return false;
}

// A single quote opens values: it follows a separator or begins a line in one line of ten.
bool SingleQuotesOpenValues(const TShapeSample& sample)
{
    std::int64_t opening = 0;
    std::int64_t lines = 1;
    for (const std::string& part : sample.Parts) {
        lines += std::count(part.begin(), part.end(), '\n');
        for (std::size_t i = part.find('\''); i != std::string::npos; i = part.find('\'', i + 1))
            if (i == 0 || std::strchr(";,\t|\n", part[i - 1]) != nullptr)
                ++opening;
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
        bool space = false;
        std::vector<TTrial> trials;
        for (const char c : Candidates(sample, space)) {
            trials.push_back(Try(sample, c, quoteFirst, keep, request.SkipLines));
            // A value quoted with single quotes may hold the separator.
            if (singleQuotes) {
                TTrial single = Try(sample, c, '\'', keep, request.SkipLines);
                if (single.Reading.Quoted > trials.back().Reading.Quoted
                    && Better(single, trials.back(), false))
                    trials.back() = std::move(single);
            }
        }
        const auto usable
            = [](const TTrial& t) { return t.Values >= 2 && t.Share() >= Consistent; };
        // A separator met only inside the values another one encloses in quotes is no separator.
        std::vector<TTrial> present;
        for (TTrial& trial : trials) {
            const auto byte = static_cast<unsigned char>(trial.Delimiter);
            const bool enclosed = std::any_of(trials.begin(), trials.end(), [&](const TTrial& t) {
                if (&t == &trial || !usable(t) || t.Reading.InQuotes[byte] == 0)
                    return false;
                std::int64_t all = 0;
                for (const std::string_view read : t.Reading.Read)
                    all += std::count(read.begin(), read.end(), trial.Delimiter);
                return all == t.Reading.InQuotes[byte];
            });
            if (!enclosed)
                present.push_back(std::move(trial));
        }
        trials = std::move(present);
        if (space && std::none_of(trials.begin(), trials.end(), usable)) {
            TTrial spaces = Try(sample, ' ', quoteFirst, keep, request.SkipLines);
            if (usable(spaces) && SpacesSplitData(spaces))
                trials.push_back(std::move(spaces));
        }
        // The usual separators come first and stay first among equals; a reading that does not
        // read the records alike comes after every one that does.
        std::stable_sort(trials.begin(), trials.end(), SplitsBetter);
        std::stable_partition(trials.begin(), trials.end(), usable);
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
            if (Better(other, best, false)
                || (!Better(best, other, false)
                    && (moreQuoted || other.Agreeing > best.Agreeing)))
                best = std::move(other);
        }
    }

    if (request.Header) {
        found.Shape.Header = *request.Header;
        found.HeaderFound = TShapeDetection::THeaderFound::Given;
    } else {
        FindHeader(best, found);
        // Lines to skip given by the caller stay as given: copies of the line of names are then
        // records.
        if (request.SkipLines && best.RepeatedNames > 0) {
            best.Skipped = best.FirstNames;
            best.RepeatedNames = 0;
        }
    }
    found.Shape.Delimiter = best.Delimiter;
    found.Shape.Quote = best.Quote;
    // A file looked at whole that encloses no value in quotes has no quote character: what
    // looks like one is part of a value.
    if (!request.Quote && sample.WholeFile && best.Reading.Quoted == 0)
        found.Shape.Quote = NoQuote;
    found.Values = std::max(1, best.Values);
    found.Lines = best.Lines;
    found.Agreeing = best.Agreeing;
    found.QuotedValues = best.Reading.Quoted;
    found.QuotesInValues = std::any_of(sample.Parts.begin(), sample.Parts.end(),
        [](const std::string& part) { return part.find('"') != std::string::npos; });
    found.SkipGiven = request.SkipLines.has_value();
    found.Shape.SkipLines = request.SkipLines
        ? *request.SkipLines
        : (best.Skipped < best.FirstPartRecords
                ? static_cast<int>(best.Reading.Records[best.Skipped].Line)
                : 0);
    found.RepeatedNames = static_cast<int>(best.RepeatedNames);
    found.StrayQuoteInNames = best.PlainNamesLine != NoLine && found.Shape.Header;
    if (best.OtherBlockLine != NoLine) {
        found.OtherBlockLine = static_cast<std::int64_t>(best.OtherBlockLine) + 1;
        found.OtherBlockValues = best.OtherBlockValues;
    }
    // The line of names is no record, nor are its copies: the count is of the records under it.
    const auto& records = best.Reading.Records;
    for (std::size_t i = std::min(best.FirstNames, best.Skipped); i <= best.Skipped; ++i) {
        if (!found.Shape.Header || i >= best.FirstPartRecords || records[i].Values == 0
            || found.Lines == 0)
            continue;
        --found.Lines;
        if (records[i].Values == best.Values)
            --found.Agreeing;
    }
    return found;
}
