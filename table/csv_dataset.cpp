// TCsvDataSet: the delimited dialect. It derives the schema from the first line, reads a line's
// values and writes a record back as a line.

#include "table/csv_format.h"
#include "table/line_dataset_private.h"

using namespace rowferry::table;

TCsvDataSet::TCsvDataSet() = default;

TCsvDataSet::~TCsvDataSet()
{
    CloseForDestruction();
}

char TCsvDataSet::Delimiter() const
{
    return FDelimiter;
}
void TCsvDataSet::SetDelimiter(char delimiter)
{
    CheckInactive();
    FDelimiter = delimiter;
    d->Delimiter = delimiter;
}

bool TCsvDataSet::FirstLineAsSchema() const
{
    return FFirstLineAsSchema;
}
void TCsvDataSet::SetFirstLineAsSchema(bool value)
{
    CheckInactive();
    FFirstLineAsSchema = value;
    SetDataOffset(value ? 1 : 0);
}

bool TCsvDataSet::AllowMultiLine() const
{
    return FMultiLine;
}
void TCsvDataSet::SetAllowMultiLine(bool value)
{
    FMultiLine = value;
}

bool TCsvDataSet::QuotedLineBreaks() const
{
    return d->QuotedBreaks;
}
void TCsvDataSet::SetQuotedLineBreaks(bool value)
{
    CheckInactive();
    d->QuotedBreaks = value;
}

TTextEncoding TCsvDataSet::Encoding() const
{
    return d->Encoding;
}
void TCsvDataSet::SetEncoding(TTextEncoding encoding)
{
    CheckInactive();
    d->Encoding = encoding;
}

TEncodingDetection TCsvDataSet::EncodingRead() const
{
    TEncodingDetection read = d->Lines.Encoding();
    if (d->Encoding != TTextEncoding::Detect)
        read.Encoding = d->Encoding;
    return read;
}

bool TCsvDataSet::AcceptJoinedLines(std::string_view header, std::string_view joined) const
{
    if (header.empty())
        return true;
    const auto columns = static_cast<int>(TokenizeHeader(header, FDelimiter).size());
    TRecordBuffer record;
    record.Reset(columns + 1, true);
    const int values = ReadDelimitedValues(joined, FDelimiter, true, record);
    return values <= columns || IsBlank(record.Value(columns));
}

void TCsvDataSet::InternalInitFieldDefs()
{
    std::vector<std::string>& schema = d->Schema;
    const bool noLines = LineCount() == 0;
    if (noLines && !schema.empty() && FFirstLineAsSchema) {
        // An empty file keeps the columns of the schema: they become its first line in memory,
        // which reaches the file only with a later change.
        AddFirstLine(JoinSchema(schema, FDelimiter));
    } else if (noLines || IsBlank(Line(0))) {
        SetFirstLineAsSchema(false);
    } else if (schema.empty() || FFirstLineAsSchema) {
        const std::vector<std::string> tokens = TokenizeHeader(Line(0), FDelimiter);
        schema.clear();
        for (const std::string& token : tokens)
            schema.push_back(
                FFirstLineAsSchema ? token : "Field" + std::to_string(schema.size() + 1));
    }
    TLineDataSet::InternalInitFieldDefs();
}

void TCsvDataSet::LineToRecord(std::string_view line, TRecordBuffer& record) const
{
    ReadDelimitedValues(line, FDelimiter, FMultiLine, record);
}

std::string TCsvDataSet::RecordToLine(const TRecordBuffer& record) const
{
    std::string line;
    for (int k = 0; k < record.FieldCount(); ++k)
        AppendDelimitedValue(line, StoredText(record, k), FDelimiter, FMultiLine);
    // Trailing empty values leave no trace.
    while (!line.empty() && line.back() == FDelimiter)
        line.pop_back();
    return line;
}
