#pragma once

// The shape of a delimited file: what separates its values, what quotes them, whether a line
// names the columns and how many lines come before it. Other systems and other countries write
// every shape, so the shape can be found from the file's own content (DetectShape), with the
// evidence for it, or given in part and found for the rest.

#include "table/text_encoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TFileShape {
    char Delimiter = ';';
    // '"', '\'', or rowferry::table::NoQuote when values are never quoted.
    char Quote = '"';
    // The first line after the skipped ones names the columns.
    bool Header = true;
    // Lines before the line of names (titles, notes, blank lines).
    int SkipLines = 0;

    bool operator==(const TFileShape&) const = default;
};

// What the caller already knows of the shape: the rest is found.
struct TShapeRequest {
    std::optional<char> Delimiter;
    std::optional<char> Quote;
    std::optional<bool> Header;
    std::optional<int> SkipLines;
};

// What was found, and why.
struct TShapeDetection {
    TFileShape Shape;

    enum class TDelimiterFound {
        Consistent, // one separator splits the records into the same number of values
        Given, // by the caller
        NoneConsistent, // none does: ';' kept
        Tie, // two or more do equally well: ';' kept, Rivals names the others
    };
    TDelimiterFound DelimiterFound = TDelimiterFound::NoneConsistent;
    std::string Rivals; // with Tie, the separators other than ';' that did equally well
    // Values per record (the most frequent number), the records looked at (after the skipped
    // lines, the line of names and blank lines left out) and how many hold that number.
    int Values = 1;
    std::int64_t Lines = 0;
    std::int64_t Agreeing = 0;
    bool WholeFile = true; // the lines looked at are the whole file, not a spread sample

    bool QuoteGiven = false;
    std::int64_t QuotedValues = 0; // values enclosed in Shape.Quote among the lines looked at
    bool QuotesInValues = false; // double quotes are met among the lines looked at

    enum class THeaderFound {
        Given,
        TextOverData, // names over numbers or dates in the column under them
        KindsDiffer, // values of another kind than the columns under them (years over amounts)
        NamesNotRepeated, // text names not met again as values below them
        DataInFirstLine, // the first line holds numbers or dates (or is like the records)
        NamesRepeated, // most names of the first line are met again as values of their column
        OneLine, // a file of one line: text is taken as names, numbers and dates as a record
    };
    THeaderFound HeaderFound = THeaderFound::Given;
    int RepeatedNames = 0; // copies of the line of names right under it, skipped with the lines before
    // The line of names holds a quote that opens a value never closed there: it is read with
    // the quote as a character, which gives it the records' number of values.
    bool StrayQuoteInNames = false;
    // A later block of lines holding another number of values (a second table): its first line
    // in the file (from 1) and its number of values; 0 when there is none in the file's first
    // part.
    std::int64_t OtherBlockLine = 0;
    int OtherBlockValues = 0;

    bool SkipGiven = false;
};

// The content a detection looks at: the lines of one or more parts of a file, in order.
// A part after the first begins and ends anywhere in a line: its first line is left out, as is
// its last unless the part ends the file.
struct TShapeSample {
    std::vector<std::string> Parts;
    bool WholeFile = true;
};

// Reads what DetectShape looks at: the whole file when it is small (2 MiB), otherwise sixteen
// parts of 128 KiB spread evenly over it from its start to its end, converted to UTF-8 when the
// encoding is UTF-16 (given, or found from its byte-order mark with Detect). False when the file
// cannot be read.
bool ReadShapeSample(const std::string& fileName, TTextEncoding encoding, TShapeSample& sample);

// Finds the shape from the sample's lines, keeping what the request gives:
// - the separator among ';' ',' TAB '|' and a few other single bytes (the space when no other
//   reads the records alike), as the one that splits the most lines alike: into the same number
//   (two or more) of values, or in blocks of lines that each hold the same number; quoted values
//   taken into account, and a byte met only inside another separator's quoted values left out;
//   when none splits three lines in four alike, or two do equally well, ';' is kept and the
//   detection says so. The first block of the table gives its number of values;
// - the quote character: the one that encloses values (a single quote only when it does and
//   the double quote does not), none when the double quote would leave values open or a file
//   looked at whole encloses no value;
// - the lines to skip: leading lines that are blank or hold fewer values than the records (a
//   narrower block of notes before the table's), and copies of the line of names;
// - whether the next line names the columns: values of another kind than the columns under
//   them, text names not met again as values.
TShapeDetection DetectShape(const TShapeSample& sample, const TShapeRequest& request = {});
