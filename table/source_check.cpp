// TCsvDataSet::CheckRecords: one pass over the lines in memory, measuring each record's values
// where they lie. A large table is checked in parts on as many threads as the machine has
// cores (at most four), and the parts are put together in file order.

#include "table/csv_format.h"
#include "table/line_dataset_private.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define ROWFERRY_CHECK_SSE2 1
#endif

using namespace rowferry::table;

namespace {

// Whether the text holds a control byte other than TAB, CR and LF (DEL included).
bool HoldsControlBytes(std::string_view text)
{
    const auto control = [](unsigned char c) {
        return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F;
    };
    const char* at = text.data();
    const char* const end = at + text.size();
#ifdef ROWFERRY_CHECK_SSE2
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, below), bytes);
        const __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(bytes, tab),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
        const __m128i found = _mm_or_si128(_mm_andnot_si128(allowed, low), _mm_cmpeq_epi8(bytes, del));
        if (_mm_movemask_epi8(found) != 0)
            return true;
    }
#endif
    for (; at < end; ++at)
        if (control(static_cast<unsigned char>(*at)))
            return true;
    return false;
}

// The file line of a byte within a record that starts on line first.
std::int64_t LineOfByte(std::string_view record, std::size_t at, std::int64_t first)
{
    std::int64_t line = first;
    for (std::size_t i = 0; i < at; ++i)
        if (record[i] == '\n'
            || (record[i] == '\r' && (i + 1 >= record.size() || record[i + 1] != '\n')))
            ++line;
    return line;
}

// What the check finds in the records of one part of the table.
struct TPartCheck {
    // Per column: the longest value and the line (its index) where it is, the values cut.
    struct TLengths {
        std::size_t Longest = 0;
        std::size_t Where = 0;
        std::int64_t Cut = 0;
    };
    std::int64_t Records = 0;
    TSourceCheck::TLines Blank;
    TSourceCheck::TLines MoreValues;
    TSourceCheck::TLines FewerValues;
    TSourceCheck::TLines InvalidBytes;
    std::int64_t Sampled = 0;
    TSourceCheck::TLines ControlBytes;
    bool EdgesSeen = false; // by the sample
    std::vector<TLengths> Lengths;
    std::vector<TValueTally> Values; // per column, where the line indexes are the positions
};

// The findings of records that a part's check and a whole check both keep, added to `check`
// after its own.
template <class TFindings> void TakeRecordFindings(TSourceCheck& check, const TFindings& later)
{
    check.Records += later.Records;
    check.Blank.Take(later.Blank);
    check.MoreValues.Take(later.MoreValues);
    check.FewerValues.Take(later.FewerValues);
    check.InvalidBytes.Take(later.InvalidBytes);
    check.ControlBytes.Take(later.ControlBytes);
    check.Sampled += later.Sampled;
}

// What a part needs to know of the table.
struct TCheckSettings {
    const TLineList* Lines;
    char Delimiter;
    char Quote;
    bool MultiLine;
    bool Trim;
    bool KeepBlanks;
    bool Validate; // looks for bytes that are not UTF-8
    bool Formats; // looks for the columns' formats
    std::vector<std::size_t> Sizes; // of the columns
};

// Checks the lines from first up to, not including, last. progress(lines) is told every so
// many lines; false stops the part.
// What a sample of the records tells, in a pass of its own that leaves the loop over every record
// as it was: whether most hold control bytes (the first thousand, then one in 32), and whether
// any has values that begin or end with blanks (the first thousand, then one in 256; when one
// has, every record is looked at for them).
void SampleRecords(const TCheckSettings& settings, std::size_t first, std::size_t last,
    TPartCheck& part)
{
    constexpr std::size_t Whole = 1024;
    constexpr std::size_t Stride = 32;
    const TLineList& lines = *settings.Lines;
    for (std::size_t index = first; index < last;
         index += index - first < Whole ? 1 : Stride) {
        ++part.Sampled;
        const std::string_view line = lines.Line(index);
        if (HoldsControlBytes(line))
            part.ControlBytes.Add(lines.FileLine(lines.Id(index)));
        if (!part.EdgesSeen && (index - first < Whole || index % 256 == 0))
            part.EdgesSeen
                = HasEdgeBlanks(line, settings.Delimiter, settings.MultiLine, settings.Quote);
    }
}

// Every record with values that begin or end with blanks.
void FindEdgeBlanks(const TCheckSettings& settings, std::size_t first, std::size_t last,
    TSourceCheck::TLines& found)
{
    const TLineList& lines = *settings.Lines;
    for (std::size_t index = first; index < last; ++index)
        if (HasEdgeBlanks(lines.Line(index), settings.Delimiter, settings.MultiLine, settings.Quote))
            found.Add(lines.FileLine(lines.Id(index)));
}

template <typename Progress>
TPartCheck CheckPart(
    const TCheckSettings& settings, std::size_t first, std::size_t last, Progress&& progress)
{
    constexpr std::size_t ProgressEvery = 1 << 16;
    const TLineList& lines = *settings.Lines;
    const char delimiter = settings.Delimiter;
    const char quote = settings.Quote;
    const std::size_t columns = settings.Sizes.size();
    const int fields = static_cast<int>(columns);
    TPartCheck part;
    part.Lengths.resize(columns);
    part.Values.resize(columns);
    std::vector<std::size_t> measures(columns); // of the line being read
    std::vector<const char*> starts(columns);
    // Columns whose values may still have a format; a column found to be text is left alone.
    std::vector<std::size_t> live(settings.Formats ? columns : 0);
    for (std::size_t k = 0; k < live.size(); ++k)
        live[k] = k;
    TRecordBuffer record;
    TRecordBuffer wide;
    // Reading a line sets the values it holds and leaves the others as they were.
    record.Reset(fields + 1, true);
    for (std::size_t index = first; index < last; ++index) {
        if ((index - first) % ProgressEvery == 0 && index > first && !progress(ProgressEvery))
            return part;
        ++part.Records;
        const std::string_view line = lines.Line(index);
        const auto fileLine = [&] { return lines.FileLine(lines.Id(index)); };
        if (settings.Validate) {
            const std::size_t bad = FindInvalidUtf8(line);
            if (bad != line.size())
                part.InvalidBytes.Add(LineOfByte(line, bad, fileLine()));
        }
        // Values are measured where they lie, none read, unless the line holds a zero byte.
        TLineMeasure measure;
        const bool measured = MeasureLine(line, delimiter, settings.MultiLine, settings.Trim,
            measures, measure, quote, live.empty() ? std::span<const char*> {} : std::span(starts),
            settings.KeepBlanks);
        const int values = measured ? measure.Values
                                    : ReadDelimitedValues(line, delimiter, settings.MultiLine,
                                        record, quote, settings.KeepBlanks);
        if (values == 0 && (measured || IsBlank(line))) {
            part.Blank.Add(fileLine());
            continue;
        }
        if (values < fields) {
            part.FewerValues.Add(fileLine());
        } else if (values > fields) {
            // Extra values that are all blank (a delimiter at the end of the line) lose nothing.
            bool extra = measured ? measure.MoreNonBlank : !IsBlank(record.Value(fields));
            if (!extra && !measured) {
                wide.Reset(
                    static_cast<int>(std::count(line.begin(), line.end(), delimiter)) + 1, true);
                const int all = ReadDelimitedValues(
                    line, delimiter, settings.MultiLine, wide, quote, settings.KeepBlanks);
                for (int k = fields; k < all && !extra; ++k)
                    extra = !IsBlank(wide.Value(k));
            }
            if (extra)
                part.MoreValues.Add(fileLine());
        }
        // The fields after the last value read are empty: never the longest, never cut.
        const auto present = static_cast<std::size_t>(std::min(values, fields));
        if (!measured) {
            for (std::size_t k = 0; k < present; ++k) {
                std::string_view value = record.Value(static_cast<int>(k));
                if (settings.Trim)
                    while (!value.empty() && value.back() == ' ')
                        value.remove_suffix(1);
                measures[k] = value.size();
            }
        }
        const char* const lineEnd = line.data() + line.size();
        // Values are told by their file line, so that parts (and pieces of a file checked
        // one after another) are put together without looking back at their lines.
        const auto where = live.empty() ? 0 : static_cast<std::size_t>(fileLine());
        for (std::size_t at = 0; at < live.size(); ++at) {
            const std::size_t k = live[at];
            if (k >= present)
                continue;
            TValueTally& tally = part.Values[k];
            if (!measured)
                tally.Add(record.Value(static_cast<int>(k)), where);
            else if (starts[k])
                // A value measured where it lies may be followed by the rest of its line.
                tally.Add(std::string_view(starts[k], measures[k]), where,
                    static_cast<std::size_t>(lineEnd - starts[k]));
            else
                tally.Add("\"", where); // its bytes are not as read there (a doubled quote)
            if (!tally.Live())
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(at--));
        }
        for (std::size_t k = 0; k < present; ++k) {
            TPartCheck::TLengths& column = part.Lengths[k];
            if (measures[k] > column.Longest) {
                column.Longest = measures[k];
                column.Where = static_cast<std::size_t>(fileLine());
            }
            if (measures[k] > settings.Sizes[k])
                ++column.Cut;
        }
    }
    return part;
}

} // namespace

TSourceCheck TCsvDataSet::CheckRecords(const std::function<bool(std::string_view)>& acceptName,
    const TOpenProgress& progress, bool formats, std::size_t linesPerPart) const
{
    TSourceCheck check;
    if (!Active())
        return check;
    check.Encoding = EncodingRead();
    check.BlanksKept = d->KeepBlanks;
    TCheckSettings settings { &d->Lines, d->Delimiter, d->Quote, FMultiLine,
        d->TrimSpace && !d->KeepBlanks, d->KeepBlanks, false, formats, {} };
    for (const TFieldDef& def : d->Defs) {
        TSourceCheck::TColumn column;
        column.Name = def.Name;
        column.Size = def.Size;
        column.NameAccepted = !acceptName || acceptName(def.Name);
        check.Columns.push_back(std::move(column));
        settings.Sizes.push_back(def.Size);
    }
    const TLineList& lines = d->Lines;
    for (const std::int64_t line : lines.StrayQuoteLines())
        check.StrayQuotes.Add(line);
    check.StrayQuotes.Count = lines.StrayQuoteCount();
    for (const std::int64_t line : lines.EmptyLines())
        check.EmptyLines.Add(line);
    check.EmptyLines.Count = lines.EmptyLineCount();
    for (const auto& [id, gained] : lines.Joins())
        check.MultiLine.Add(lines.FileLine(id));

    // A file found to be UTF-8 throughout need not be looked at again.
    settings.Validate = !(d->Encoding == TTextEncoding::Detect
        && check.Encoding.Encoding == TTextEncoding::Utf8 && check.Encoding.InvalidLines == 0);
    const std::size_t first = static_cast<std::size_t>(d->DataOffset);
    const std::size_t total = lines.Count() - std::min(lines.Count(), first);

    // Parts of at least linesPerPart lines each, one per core: the machine's other cores would
    // otherwise wait while a large source is checked.
    const std::size_t cores = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    const std::size_t parts
        = std::clamp<std::size_t>(total / std::max<std::size_t>(linesPerPart, 1), 1, cores);
    std::atomic<std::size_t> done { 0 };
    std::atomic<bool> cancelled { false };
    // The other parts only count what they did and look whether to stop; this thread tells
    // progress of them all.
    const auto others = [&](std::size_t lines) {
        done += lines;
        return !cancelled;
    };
    const auto own = [&](std::size_t lines) {
        done += lines;
        if (progress && !progress(done, total))
            cancelled = true;
        return !cancelled;
    };
    if (progress && !progress(0, total)) {
        check.Cancelled = true;
        return check;
    }
    std::vector<TPartCheck> found(parts);
    std::vector<std::exception_ptr> failures(parts);
    const auto bound = [&](std::size_t part) { return first + total * part / parts; };
    const auto run = [&](std::size_t part, const auto& told) {
        try {
            found[part] = CheckPart(settings, bound(part), bound(part + 1), told);
            SampleRecords(settings, bound(part), bound(part + 1), found[part]);
        } catch (...) {
            failures[part] = std::current_exception();
            cancelled = true;
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back([&, part] { run(part, others); });
        } catch (const std::system_error&) {
            // No thread to be had: this thread checks the part itself.
            run(part, own);
        }
    }
    run(0, own);
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);

    // The parts in file order: counts add up, the first lines listed are the earliest, and the
    // longest value is the first of that length.
    std::vector<TPartCheck::TLengths> lengths(check.Columns.size());
    bool edges = false;
    for (const TPartCheck& part : found) {
        TakeRecordFindings(check, part);
        edges = edges || part.EdgesSeen;
        for (std::size_t k = 0; k < part.Lengths.size(); ++k) {
            if (part.Lengths[k].Longest > lengths[k].Longest) {
                lengths[k].Longest = part.Lengths[k].Longest;
                lengths[k].Where = part.Lengths[k].Where;
            }
            lengths[k].Cut += part.Lengths[k].Cut;
            check.Columns[k].Values.Merge(part.Values[k]);
        }
    }
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        TSourceCheck::TColumn& column = check.Columns[k];
        column.Longest = lengths[k].Longest;
        column.Cut = lengths[k].Cut;
        if (column.Longest > 0)
            column.LongestLine = static_cast<std::int64_t>(lengths[k].Where);
    }
    // Blanks at the ends of values, when the sample showed any: where they all are.
    if (edges && !cancelled)
        FindEdgeBlanks(settings, first, first + total, check.EdgeBlanks);
    SettleFormats(check);
    check.Cancelled = cancelled;
    return check;
}

void SettleFormats(TSourceCheck& check)
{
    int votes = 0;
    for (const TSourceCheck::TColumn& column : check.Columns)
        votes += column.Values.StyleVote();
    check.Numbers = votes < 0 ? TNumberStyle::International : TNumberStyle::Italian;
    for (TSourceCheck::TColumn& column : check.Columns) {
        column.Format = column.Values.Format(check.Numbers);
        if (column.Format.ExceptKind != TValueKind::Text)
            column.Format.ExceptLine
                = static_cast<std::int64_t>(column.Values.ExceptWhere(column.Format));
    }
}

void AppendSourceCheck(TSourceCheck& check, const TSourceCheck& later)
{
    if (check.Columns.empty() && check.Records == 0) {
        const TEncodingDetection encoding = check.Encoding;
        check = later;
        check.Encoding = encoding;
        return;
    }
    TakeRecordFindings(check, later);
    check.MultiLine.Take(later.MultiLine);
    check.StrayQuotes.Take(later.StrayQuotes);
    check.EmptyLines.Take(later.EmptyLines);
    check.EdgeBlanks.Take(later.EdgeBlanks);
    for (std::size_t k = 0; k < check.Columns.size() && k < later.Columns.size(); ++k) {
        TSourceCheck::TColumn& column = check.Columns[k];
        const TSourceCheck::TColumn& part = later.Columns[k];
        if (part.Longest > column.Longest) {
            column.Longest = part.Longest;
            column.LongestLine = part.LongestLine;
        }
        column.Cut += part.Cut;
        column.Values.Merge(part.Values);
    }
    check.Cancelled = check.Cancelled || later.Cancelled;
    SettleFormats(check);
}
