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
    return d->Delimiter;
}
void TCsvDataSet::SetDelimiter(char delimiter)
{
    CheckInactive();
    d->Delimiter = delimiter;
}

char TCsvDataSet::Quote() const
{
    return d->Quote;
}
void TCsvDataSet::SetQuote(char quote)
{
    CheckInactive();
    d->Quote = quote;
}

bool TCsvDataSet::FirstLineAsSchema() const
{
    return d->HeaderLine;
}
void TCsvDataSet::SetFirstLineAsSchema(bool value)
{
    CheckInactive();
    TFileShape shape = Shape();
    shape.Header = value;
    SetShapeSetting(shape);
}

int TCsvDataSet::SkipLines() const
{
    return d->SkipLines;
}
void TCsvDataSet::SetSkipLines(int lines)
{
    CheckInactive();
    TFileShape shape = Shape();
    shape.SkipLines = lines;
    SetShapeSetting(shape);
}

TFileShape TCsvDataSet::Shape() const
{
    return ShapeSetting();
}
void TCsvDataSet::SetShape(const TFileShape& shape)
{
    CheckInactive();
    SetShapeSetting(shape);
}

const std::string& TCsvDataSet::UnnamedColumnPrefix() const
{
    return FUnnamedPrefix;
}
void TCsvDataSet::SetUnnamedColumnPrefix(std::string prefix)
{
    CheckInactive();
    FUnnamedPrefix = std::move(prefix);
}

bool TCsvDataSet::AllowDuplicateNames() const
{
    return d->DuplicateNames;
}
void TCsvDataSet::SetAllowDuplicateNames(bool value)
{
    CheckInactive();
    d->DuplicateNames = value;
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

bool TCsvDataSet::SkipEmptyLines() const
{
    return d->SkipEmptyLines;
}
void TCsvDataSet::SetSkipEmptyLines(bool value)
{
    CheckInactive();
    d->SkipEmptyLines = value;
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

bool TCsvDataSet::AcceptJoinedLines(
    std::string_view header, std::string_view joined, const TFileShape& shape) const
{
    if (header.empty())
        return true;
    const auto columns
        = static_cast<int>(TokenizeHeader(header, shape.Delimiter, shape.Quote).size());
    TRecordBuffer record;
    record.Reset(columns + 1, true);
    const int values = ReadDelimitedValues(joined, shape.Delimiter, true, record, shape.Quote);
    return values <= columns || IsBlank(record.Value(columns));
}

void TCsvDataSet::InternalInitFieldDefs()
{
    std::vector<std::string>& schema = d->Schema;
    // A file shorter than the lines to skip has them all skipped: the records (new ones too)
    // begin at its end, never beyond it.
    if (LineCount() < d->SkipLines)
        SetSkipLines(LineCount());
    const int header = d->SkipLines; // the line that may name the columns
    if (LineCount() == 0 && !schema.empty() && d->HeaderLine) {
        // An empty file keeps the columns of the schema: they become its first line in memory,
        // which reaches the file only with a later change.
        AddFirstLine(JoinSchema(schema, d->Delimiter, d->Quote));
    } else if (LineCount() <= header || IsBlank(Line(header))) {
        // An empty line where the names were looked for is no record either.
        if (d->SkipEmptyLines && LineCount() > header && Line(header).empty())
            d->Lines.Erase(static_cast<std::size_t>(header));
        SetFirstLineAsSchema(false);
    } else if (schema.empty() || d->HeaderLine) {
        const std::vector<std::string> tokens
            = TokenizeHeader(Line(header), d->Delimiter, d->Quote);
        schema.clear();
        // A column the line leaves without a name keeps its place under a name of its own, so
        // that the values after it stay under their columns.
        for (const std::string& token : tokens)
            schema.push_back(d->HeaderLine && !IsBlank(token)
                    ? token
                    : FUnnamedPrefix + std::to_string(schema.size() + 1));
    }
    TLineDataSet::InternalInitFieldDefs();
}

void TCsvDataSet::LineToRecord(std::string_view line, TRecordBuffer& record) const
{
    ReadDelimitedValues(line, d->Delimiter, FMultiLine, record, d->Quote, d->KeepBlanks);
}

std::string TCsvDataSet::RecordToLine(const TRecordBuffer& record) const
{
    std::string line;
    for (int k = 0; k < record.FieldCount(); ++k)
        AppendDelimitedValue(line, StoredText(record, k), d->Delimiter, FMultiLine, d->Quote);
    // Trailing empty values leave no trace.
    while (!line.empty() && line.back() == d->Delimiter)
        line.pop_back();
    return line;
}
