#pragma once

// A source file read in its shape: the table set up for it, the words that tell what shape was
// found and why, and the names the window and the command line give separators and quotes.

#include "table/csv_dataset.h"
#include "table/file_shape.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace porting {

// The settings every source table has: columns without a name numbered as NumberedColumnName
// numbers them, a name given twice kept (the import proposes another for it), values byte for
// byte as the file has them (SetKeepBlanks(false) for those who want them trimmed), and empty
// lines passed over: they are no records.
void SetUpSourceTable(TCsvDataSet& source);

// The Schema for a source read in this shape with this many values per record: none when a
// line names the columns, "colonna_1" ... otherwise.
std::vector<std::string> SourceSchema(const TFileShape& shape, int values);

// Finds the shape of a file (what request leaves open) and sets the table to read it: shape,
// schema. False when the file cannot be read; the table is then left as it was.
bool SetSourceShape(TCsvDataSet& source, const std::string& fileName, TTextEncoding encoding,
    const TShapeRequest& request, TShapeDetection& found);

// ";" "," "TAB" "|" or the byte itself; "\"" "'" "nessuno" for a quote.
std::string DelimiterName(char delimiter);
std::string QuoteName(char quote);
// The separator or quote a name stands for, as the command line takes them: a single byte,
// "tab" (or "\t"), "none" / "nessuno" for no quote; none for anything else.
std::optional<char> DelimiterFromName(std::string_view name);
std::optional<char> QuoteFromName(std::string_view name);

// What was found, one short Italian line per part of the shape, with its evidence:
// "separatore «,»: 9 valori in tutte le 84 righe".
std::vector<std::string> ShapeEvidence(const TShapeDetection& found);

// The shape as the command line's options, to pin it in a job:
// "--delimiter ',' --quote '\"' --skip-lines 0 --header".
std::string ShapeOptions(const TFileShape& shape);

} // namespace porting
