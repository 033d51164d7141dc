#pragma once

// What one pass over an open source table finds before its records are sent anywhere
// (TCsvDataSet::CheckRecords). Line numbers are file lines from 1, the line of column names
// counted, as a text editor shows them.

#include "table/text_encoding.h"
#include "table/value_formats.h"

#include <cstdint>
#include <string>
#include <vector>

struct TSourceCheck {
    // Lines of one kind: how many, and the first few.
    struct TLines {
        static constexpr std::size_t Kept = 5;
        std::int64_t Count = 0;
        std::vector<std::int64_t> First;
        void Add(std::int64_t line)
        {
            if (Count++ < static_cast<std::int64_t>(Kept))
                First.push_back(line);
        }
        // Takes the lines of a later part of the file: the first listed stay the earliest.
        void Take(const TLines& later)
        {
            for (const std::int64_t line : later.First)
                if (First.size() < Kept)
                    First.push_back(line);
            Count += later.Count;
        }
    };
    struct TColumn {
        std::string Name;
        int Size = 0; // bytes a value may hold
        std::size_t Longest = 0; // bytes of the longest value
        std::int64_t LongestLine = 0; // where it is (0 when every value is empty)
        std::int64_t Cut = 0; // values longer than Size, cut when read
        bool NameAccepted = true; // by the import's column check
        TValueTally Values; // what every value of the column is written as
        TValueFormat Format; // found from Values with the file's number style
    };

    std::int64_t Records = 0;
    TEncodingDetection Encoding; // the encoding read, and the evidence when it was detected
    std::vector<TColumn> Columns;
    // The number style of the file: the one its columns' numbers can be read in only, Italian
    // when none tells.
    TNumberStyle Numbers = TNumberStyle::Italian;
    TLines Blank; // records made only of blanks
    TLines MoreValues; // records with non-blank values beyond the last column (dropped)
    TLines FewerValues; // records with fewer values than columns (the rest read as empty)
    TLines InvalidBytes; // records holding bytes that are not valid UTF-8
    // Among the records looked at for it (Sampled: the first thousand or so, then one in 32),
    // those holding control bytes other than TAB, CR and LF.
    std::int64_t Sampled = 0;
    TLines ControlBytes;
    TLines MultiLine; // records that span lines (a quoted value holding line breaks)
    TLines StrayQuotes; // lines whose opening quote never closes (the value ends at the line's end)
    // Records with a value that begins with a blank or ends with a space (looked for in every
    // record when a sample of them shows any); and whether the table keeps such blanks (else it
    // trims them).
    TLines EdgeBlanks;
    bool BlanksKept = false;
    // Lines with nothing between their breaks, passed over: they are no records.
    TLines EmptyLines;
    bool Cancelled = false;

    // Most records hold bytes that are no text in the encoding, or control bytes: the file is
    // not a text file of that encoding (a program, an archive, another encoding).
    bool NotText() const
    {
        return Records > 0
            && (InvalidBytes.Count * 2 > Records || ControlBytes.Count * 2 > Sampled);
    }
};

// The number style from every column's values, and each column's format in it (with the line
// of a value that breaks it).
void SettleFormats(TSourceCheck& check);

// Takes the check of the records that follow those checked (a later piece of the same file,
// its lines numbered as the file's): counts add up, the first lines listed stay the earliest,
// a column's longest value is the first of that length, and the formats are found from every
// value.
void AppendSourceCheck(TSourceCheck& check, const TSourceCheck& later);
