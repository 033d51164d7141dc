// TCsvDataSet::CheckRecords: one pass over the lines in memory, decoding each record once.

#include "table/csv_format.h"
#include "table/line_dataset_private.h"

#include <algorithm>

using namespace rowferry::table;

namespace {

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

} // namespace

TSourceCheck TCsvDataSet::CheckRecords(
    const std::function<bool(std::string_view)>& acceptName, const TOpenProgress& progress) const
{
    TSourceCheck check;
    if (!Active())
        return check;
    check.Encoding = EncodingRead();
    for (const TFieldDef& def : d->Defs) {
        TSourceCheck::TColumn column;
        column.Name = def.Name;
        column.Size = def.Size;
        column.NameAccepted = !acceptName || acceptName(def.Name);
        check.Columns.push_back(std::move(column));
    }
    const rowferry::table::TLineList& lines = d->Lines;
    for (const std::int64_t line : lines.StrayQuoteLines())
        check.StrayQuotes.Add(line);
    check.StrayQuotes.Count = lines.StrayQuoteCount();
    for (const auto& [id, gained] : lines.Joins())
        check.MultiLine.Add(lines.FileLine(id));

    // A file found to be UTF-8 throughout need not be looked at again.
    const bool validate = !(d->Encoding == TTextEncoding::Detect
        && check.Encoding.Encoding == TTextEncoding::Utf8 && check.Encoding.InvalidLines == 0);
    const int fields = static_cast<int>(check.Columns.size());
    TRecordBuffer record;
    TRecordBuffer wide;
    const std::size_t first = static_cast<std::size_t>(d->DataOffset);
    const std::size_t count = lines.Count();
    constexpr std::size_t ProgressEvery = 1 << 16;
    const bool trim = d->TrimSpace;
    // Reading a line sets the values it holds and leaves the others as they were.
    record.Reset(fields + 1, true);
    // Per column while the lines are read, kept apart from the names: the longest value and
    // the line (its index) where it is, the values cut.
    struct TLengths {
        std::size_t Size;
        std::size_t Longest = 0;
        std::size_t Where = 0;
        std::int64_t Cut = 0;
    };
    std::vector<TLengths> lengths;
    for (const TSourceCheck::TColumn& column : check.Columns)
        lengths.push_back({ static_cast<std::size_t>(column.Size) });
    const auto keepLengths = [&] {
        for (std::size_t k = 0; k < lengths.size(); ++k) {
            TSourceCheck::TColumn& column = check.Columns[k];
            column.Longest = lengths[k].Longest;
            column.Cut = lengths[k].Cut;
            if (column.Longest > 0)
                column.LongestLine = lines.FileLine(lines.Id(lengths[k].Where));
        }
    };
    for (std::size_t index = first; index < count; ++index) {
        if (progress && (index - first) % ProgressEvery == 0
            && !progress(index - first, count - first)) {
            check.Cancelled = true;
            keepLengths();
            return check;
        }
        ++check.Records;
        const std::string_view line = lines.Line(index);
        const auto fileLine = [&] { return lines.FileLine(lines.Id(index)); };
        if (validate) {
            const std::size_t bad = FindInvalidUtf8(line);
            if (bad != line.size())
                check.InvalidBytes.Add(LineOfByte(line, bad, fileLine()));
        }
        const int values = ReadDelimitedValues(line, FDelimiter, FMultiLine, record);
        if (values == 0 && IsBlank(line)) {
            check.Blank.Add(fileLine());
            continue;
        }
        if (values < fields) {
            check.FewerValues.Add(fileLine());
        } else if (values > fields) {
            // Extra values that are all blank (a delimiter at the end of the line) lose nothing.
            bool extra = !IsBlank(record.Value(fields));
            if (!extra) {
                wide.Reset(
                    static_cast<int>(std::count(line.begin(), line.end(), FDelimiter)) + 1, true);
                const int all = ReadDelimitedValues(line, FDelimiter, FMultiLine, wide);
                for (int k = fields; k < all && !extra; ++k)
                    extra = !IsBlank(wide.Value(k));
            }
            if (extra)
                check.MoreValues.Add(fileLine());
        }
        // The fields after the last value read are empty: never the longest, never cut.
        for (int k = 0; k < std::min(values, fields); ++k) {
            std::string_view value = record.Value(k);
            if (trim)
                while (!value.empty() && value.back() == ' ')
                    value.remove_suffix(1);
            TLengths& column = lengths[static_cast<std::size_t>(k)];
            if (value.size() > column.Longest) {
                column.Longest = value.size();
                column.Where = index;
            }
            if (value.size() > column.Size)
                ++column.Cut;
        }
    }
    keepLengths();
    return check;
}
