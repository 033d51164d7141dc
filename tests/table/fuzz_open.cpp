// libFuzzer target: arbitrary bytes opened as a table, walked field by field, checked, and (for
// some inputs) edited, written and opened again. The first byte chooses the settings, the
// length the quote character and the lines skipped; the shape is also looked for in the bytes.

#include "table/csv_dataset.h"
#include "table/csv_format.h"
#include "table/file_shape.h"
#include "table/record_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Each input is written to one file in a private folder, which is made on first use and removed
// when the process exits. The entry function compares line measuring with line reading, checks the
// detected shape, then opens the table and goes through its records. Broken expectations end in
// abort, which libFuzzer reports as a crash, while a database error counts as a proper refusal.
// When the settings ask for it, the table is also changed, closed and read back.
const std::string& FilePath()
{
    static const std::string path = [] {
        std::string folder
            = (std::filesystem::temp_directory_path() / "rowferry-fuzz-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            std::abort();
        // A function passed to atexit cannot capture, so the folder's name needs static storage.
        // Being built before the handler is registered, it is destroyed after the handler has run.
        static const std::string removed = folder;
        std::atexit([] { std::filesystem::remove_all(removed); });
        return folder + "/in.csv";
    }();
    return path;
}

void WalkAll(TCsvDataSet& table)
{
    table.First();
    while (!table.Eof()) {
        for (int i = 0; i < table.FieldCount(); ++i) {
            TField& field = table.Fields(i);
            (void)field.AsString();
            (void)field.IsNull();
            // Text that is no number is expected here, so the conversion error is swallowed; other
            // exceptions go on to the caller.
            try {
                (void)field.AsInteger();
            } catch (const EConvertError&) {
            }
        }
        table.Next();
    }
    // Reading by row number is a second way to the values besides the cursor. The limit of 64 rows
    // keeps large inputs quick.
    for (int row = 0; row < table.RowCount() && row < 64; ++row)
        for (int i = 0; i < table.FieldCount(); ++i)
            (void)table.RowValue(row, i);
}

void Edit(TCsvDataSet& table, std::string_view value)
{
    table.Last();
    table.Edit();
    // The start offset runs from 0 to the length of the value and then wraps, so substr cannot
    // throw: for two bytes it is 0, 1, 2, 0. With an empty value it stays 0.
    for (int i = 0; i < table.FieldCount(); ++i)
        table.Fields(i).SetAsString(value.substr(static_cast<std::size_t>(i) % (value.size() + 1)));
    // The edit above has not been posted yet, so Insert meets a record that is still being
    // changed.
    table.Insert();
    if (table.FieldCount() > 0)
        table.Fields(table.FieldCount() - 1).SetAsString(value);
    table.Post();
    table.Prior();
    if (!table.IsEmpty())
        table.Delete();
    table.RemoveBlankRecords();
}

// A line measures as it reads: the check of a source takes the measure instead of the values.
void CompareMeasures(
    std::string_view content, char delimiter, char quote, bool multiLine, bool trim)
{
    constexpr int Columns = 3;
    TRecordBuffer record;
    TRecordBuffer wide;
    // The bound includes the end of the content, so the piece after the last LF is compared too,
    // even when empty. Lines are cut at LF alone, which leaves CR bytes inside them for the
    // multi-line rule.
    for (std::size_t start = 0; start <= content.size();) {
        const std::size_t stop = std::min(content.find('\n', start), content.size());
        const std::string_view line = content.substr(start, stop - start);
        start = stop + 1;
        std::vector<std::size_t> lengths(Columns);
        rowferry::table::TLineMeasure measure;
        // False means that the line is left to the reader, so there is nothing to compare.
        if (!rowferry::table::MeasureLine(
                line, delimiter, multiLine, trim, lengths, measure, quote))
            continue;
        record.Reset(Columns + 1, true);
        const int values
            = rowferry::table::ReadDelimitedValues(line, delimiter, multiLine, record, quote);
        if (measure.Values != values)
            std::abort();
        for (int k = 0; k < std::min(values, Columns); ++k) {
            std::string_view value = record.Value(k);
            while (trim && !value.empty() && value.back() == ' ')
                value.remove_suffix(1);
            if (lengths[static_cast<std::size_t>(k)] != value.size())
                std::abort();
        }
        wide.Reset(static_cast<int>(line.size()) + 1, true);
        const int all
            = rowferry::table::ReadDelimitedValues(line, delimiter, multiLine, wide, quote);
        bool more = false;
        for (int k = Columns; k < all; ++k)
            more = more || !rowferry::table::IsBlank(wide.Value(k));
        if (measure.MoreNonBlank != more)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An empty input gives settings of 0 and no content. Otherwise the two lowest bits pick the
    // delimiter and the higher ones are switches, with 32 asking for the edit pass.
    const std::uint8_t settings = size > 0 ? data[0] : 0;
    const std::string_view content(
        reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    {
        // The block closes the stream, so the bytes are in the file before it is sampled or
        // opened.
        std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    static const char delimiters[] = { ';', ',', '\t', '"' };
    TCsvDataSet table;
    table.SetDelimiter(delimiters[settings & 3]);
    table.SetFirstLineAsSchema((settings & 4) != 0);
    table.SetTrimSpace((settings & 8) != 0);
    table.SetAllowMultiLine((settings & 16) != 0);
    // The reading of a wizard's source (64): quoted values over lines, the encoding looked at;
    // 128 looks at the encoding alone.
    table.SetQuotedLineBreaks((settings & 64) != 0);
    table.SetEncoding((settings & (64 | 128)) != 0 ? TTextEncoding::Detect : TTextEncoding::Utf8);
    static const char quotes[] = { '"', '\'', rowferry::table::NoQuote };
    // The length is split like a number with mixed digits, so the choices vary independently over
    // 18 lengths. A size of 14 gives no quote character, one skipped line and duplicate names not
    // allowed.
    const char quote = quotes[size % 3];
    table.SetQuote(quote);
    table.SetSkipLines(static_cast<int>(size / 3 % 3));
    table.SetAllowDuplicateNames(size / 9 % 2 == 0);
    table.SetFileName(FilePath());
    CompareMeasures(
        content, delimiters[settings & 3], quote, (settings & 16) != 0, (settings & 8) != 0);
    TShapeSample sample;
    if (ReadShapeSample(FilePath(), TTextEncoding::Detect, sample)) {
        const TShapeDetection found = DetectShape(sample);
        if (found.Values < 1 || found.Agreeing > found.Lines || found.Shape.SkipLines < 0)
            std::abort();
    }
    try {
        table.Open();
        WalkAll(table);
        const TSourceCheck check = table.CheckRecords();
        if (check.Records != table.RecordCount())
            std::abort();
        // The line in the file may run ahead of the record number but must not fall behind it.
        for (table.First(); !table.Eof(); table.Next())
            if (table.FileLine() < table.RecNo())
                std::abort();
        if (settings & 32) {
            // At most 80 bytes are used as field text. The close and reopening that follow send
            // the changed records through the writer and the reader.
            Edit(table, content.substr(0, 80));
            table.Close();
            table.Open();
            WalkAll(table);
        }
        table.Close();
    } catch (const EDatabaseError&) {
        // Refusing a file is a fine answer; crashing is not.
    }
    return 0;
}
