#pragma once

#include "table/file_access.h"
#include "table/large_memory.h"
#include "table/span_blocks.h"
#include "table/text_encoding.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rowferry::table {

// How a file is loaded.
struct TLoadOptions {
    // Utf8 takes the bytes as they are; Detect looks at them first; any other encoding is
    // converted to UTF-8 (see ConvertToUtf8).
    TTextEncoding Encoding = TTextEncoding::Utf8;
    // A quoted value left open at the end of a line goes on over the next lines, breaks
    // included, up to its closing quote (a quote followed by the delimiter or a line's end),
    // and a final 0x1A byte is an end-of-file mark. The lines from the one that opened the value
    // to the one that closes it become one line of the list when AcceptJoined takes them (it
    // gets the joined bytes), at most MaxJoinedLines lines and MaxJoinedBytes bytes; otherwise
    // the opening quote is a stray one: its line stays a line of its own, as without this
    // setting, and the lines after it are read again from their start.
    bool QuotedBreaks = false;
    char Delimiter = ';';
    // The quote character; NoQuote (no value is ever quoted) leaves QuotedBreaks without effect.
    char Quote = '"';
    // Lines before this index are never joined (the lines skipped and the line of column names).
    std::size_t FirstJoinable = 1;
    // The line of column names that AcceptJoined is given; none when there is no such line.
    std::size_t HeaderIndex = 0;
    static constexpr std::size_t NoHeader = static_cast<std::size_t>(-1);
    std::function<bool(std::string_view header, std::string_view joined)> AcceptJoined;
    // Lines from FirstJoinable on with nothing between their breaks are left out of the list
    // (they are no records); EmptyLines says where they were.
    bool SkipEmptyLines = false;
    // Told how far loading got (done of total, in bytes of work); false stops it.
    std::function<bool(std::uint64_t done, std::uint64_t total)> Progress;
};

inline constexpr std::size_t MaxJoinedLines = 1000;
inline constexpr std::size_t MaxJoinedBytes = 65535;

enum class TLoadResult { Loaded, Unreadable, Cancelled };

// A piece of a larger file for TLineList::LoadPiece: bytes already in UTF-8 that begin at the
// start of a file line and end after a line break (or at the file's end).
struct TFilePiece {
    bool First = true; // the file's start: a byte-order mark is looked for
    bool Last = true; // the file's end: a final 0x1A is an end-of-file mark
    std::int64_t LinesBefore = 0; // file lines before the piece's first
    TEncodingDetection Encoding; // what the file is read as
    bool Converted = false; // the bytes are a conversion of the file's
};

// The lines of an open table. The file's bytes stay in one buffer and each line is a span of
// it, so a large file costs little more than its size; a line that is posted or added lives in
// a string of its own. Every line carries its identity number.
class TLineList {
public:
    // Reads the whole file and splits it at CR LF, a lone LF and a lone CR (a break at the very
    // end starts no further line), each chunk as soon as it is read. A leading UTF-8 byte-order
    // mark is not part of the first line; it is remembered and written back. Lines are
    // numbered from 1. Unreadable when the file cannot be read or converted, a line is longer
    // than 4 GiB or there are more lines than an int counts; the list is then empty, as it is
    // when the progress callback cancelled.
    TLoadResult Load(const std::string& fileName, const TLoadOptions& options = {});
    // Splits a piece of a file as Load splits a whole one, taking its bytes over: lines are
    // joined and numbered (FileLine, the stray quotes) as the file's own, and every stray
    // quote's line is kept. Encoding and Progress of the options are not used.
    TLoadResult LoadPiece(TFileBytes bytes, const TLoadOptions& options, const TFilePiece& piece);
    // The bytes the lines were split from, taken back; the list is left empty.
    TFileBytes TakeBytes();
    // Where a line that was split (not replaced or added) starts in those bytes.
    std::size_t Offset(std::size_t index) const { return FLines[index] & OffsetMask; }
    void Clear();

    // The encoding the lines were read in (after Detect, what was found) and the evidence.
    const TEncodingDetection& Encoding() const { return FEncoding; }
    // The lines are a conversion of the file's bytes (or a compressed file's content), not the
    // bytes themselves.
    bool Converted() const { return FConverted; }
    // The file line (from 1) on which the line with this identity number starts: lines joined
    // by QuotedBreaks count as the file lines they were.
    std::int64_t FileLine(std::int32_t id) const;
    // The file lines of the stray opening quotes found by QuotedBreaks (the first few), and how
    // many there were.
    const std::vector<std::int64_t>& StrayQuoteLines() const { return FStrayLines; }
    // Per line that joins several, its identity number and the file lines gained by it and by
    // all before it.
    const std::vector<std::pair<std::int32_t, std::int64_t>>& Joins() const { return FJoins; }
    std::int64_t StrayQuoteCount() const { return FStrayCount; }
    // The file lines of the empty lines left out by SkipEmptyLines (the first few), and how many
    // there were.
    const std::vector<std::int64_t>& EmptyLines() const { return FEmptyLines; }
    std::int64_t EmptyLineCount() const { return FEmptyCount; }

    std::size_t Count() const { return FLines.size(); }
    std::string_view Line(std::size_t index) const
    {
        const std::uint64_t place = FLines[index];
        if ((place & OwnedBit) != 0)
            return FOwned[place & OffsetMask];
        const std::size_t offset = place & OffsetMask;
        std::size_t length = (place >> LengthShift) & LengthMask;
        if (length == LengthMask)
            length = LongLength(offset);
        return { FBytes.Data() + offset, length };
    }
    std::int32_t Id(std::size_t index) const
    {
        return FIds.empty() ? static_cast<std::int32_t>(index + 1) : FIds[index];
    }
    // The line's bytes as read with the break that ended it in the file (CR LF, LF or CR; none
    // for a last line without one); a line of its own (posted, added) gets CR LF, as written.
    std::string LineWithBreak(std::size_t index) const;
    // The greatest byte length of a line, breaks excluded.
    std::size_t Longest() const { return FLongest; }

    // Replace gives a line its own storage and clears its mark.
    void Replace(std::size_t index, std::string line);
    void Insert(std::size_t index, std::string line, std::int32_t id);
    void Erase(std::size_t index);
    // Keeps the lines for which keep(index) is true.
    template <typename Predicate> void EraseUnless(Predicate keep)
    {
        KeepIds();
        std::size_t out = 0;
        for (std::size_t i = 0; i < FLines.size(); ++i) {
            if (keep(i)) {
                FIds[out] = FIds[i];
                FLines[out++] = FLines[i];
                continue;
            }
            if (Marked(i))
                --FMarked;
            if ((FLines[i] & OwnedBit) != 0)
                std::string().swap(FOwned[FLines[i] & OffsetMask]);
        }
        FLines.resize(out);
        FIds.resize(out);
    }

    // A mark on a line that must be rewritten before the lines are written out.
    void Mark(std::size_t index)
    {
        if (!Marked(index))
            ++FMarked;
        FLines[index] |= MarkedBit;
    }
    bool Marked(std::size_t index) const { return (FLines[index] & MarkedBit) != 0; }
    bool AnyMarked() const { return FMarked > 0; }

    // Rebuilds every line from produce(index, text), keeping identity numbers; the new lines
    // share one buffer again. produce may read the old lines. False when memory is short.
    bool Rewrite(const std::function<void(std::size_t, std::string&)>& produce);

    // The bytes of the file as it would be written: the byte-order mark when the file had one,
    // then every line followed by CR LF.
    void WriteTo(TFileSink& sink) const;

private:
    // A line is 8 bytes: with the top bit set, the index of a line of its own in FOwned;
    // otherwise its offset in the file's bytes (38 bits) and its length (24 bits; all ones for a
    // longer line, whose length FLongLengths keeps). The next bit is the mark.
    static constexpr std::uint64_t OwnedBit = std::uint64_t { 1 } << 63;
    static constexpr std::uint64_t MarkedBit = std::uint64_t { 1 } << 62;
    static constexpr int LengthShift = 38;
    static constexpr std::uint64_t OffsetMask = (std::uint64_t { 1 } << LengthShift) - 1;
    static constexpr std::uint64_t LengthMask = (std::uint64_t { 1 } << 24) - 1;
    std::uint64_t Span(std::size_t offset, std::size_t length)
    {
        if (length >= LengthMask) {
            FLongLengths.emplace_back(offset, length);
            length = LengthMask;
        }
        return offset | (static_cast<std::uint64_t>(length) << LengthShift);
    }
    std::size_t LongLength(std::size_t offset) const;
    // Identity numbers stop following the positions: each line keeps its own from now on.
    void KeepIds();

    std::size_t Own(std::string line);
    // Splits the lines that end before ready (all of them at the end of the file).
    void Split(std::size_t ready, bool atEnd);
    void ResetSplit();
    // Converts the bytes read when they are not UTF-8; false when that fails or is cancelled.
    bool Decode();
    void FinalSplit();
    // While reading with Detect: checks that the bytes read so far are UTF-8.
    void Validate(std::size_t ready);
    // With QuotedBreaks: looks at the lines not yet looked at (the last one pushed holds a quote
    // as hasQuote says; the others are searched), joining those that make one value.
    void Resolve(bool lastHasQuote, bool atEnd);
    // The opening quote of FOpenLine was a stray one: go on from the line after it.
    void Reject();
    void Join(std::size_t first, std::size_t last);
    void DropEmptyLines();

    TFileBytes FBytes;
    TSpanBlocks FLines;
    // Empty while every line's identity number is its position plus one (as loaded).
    std::vector<std::int32_t> FIds;
    std::vector<std::pair<std::size_t, std::size_t>> FLongLengths; // by offset
    std::vector<std::string> FOwned;
    std::size_t FLongest = 0;
    std::size_t FMarked = 0;
    bool FByteOrderMark = false;
    bool FTooLarge = false;
    // While loading: where the next line starts, where the search for breaks goes on, whether
    // the mark was looked for.
    std::size_t FSplitFrom = 0;
    std::size_t FScanFrom = 0;
    bool FMarkChecked = false;

    TLoadOptions FOptions;
    TEncodingDetection FEncoding;
    // While splitting with QuotedBreaks: the next line to look at, and the line whose quoted
    // value is still open (none when npos).
    std::size_t FResolved = 0;
    std::size_t FOpenLine = static_cast<std::size_t>(-1);
    // Per joined line (by identity number), the file lines gained by it and all before it.
    std::vector<std::pair<std::int32_t, std::int64_t>> FJoins;
    std::vector<std::int64_t> FStrayLines;
    std::size_t FStrayKept = 10; // of FStrayLines
    std::int64_t FStrayCount = 0;
    std::size_t FEmptySeen = 0; // lines of no bytes met by the split (joined ones among them)
    std::vector<std::int64_t> FEmptyLines;
    std::int64_t FEmptyCount = 0;
    std::int64_t FLinesBefore = 0; // file lines before the first (of a piece)
    std::size_t FLastQuote = static_cast<std::size_t>(-1); // the last quote seen by the split
    std::uint64_t FWorkTotal = 0;
    bool FCancelled = false;
    bool FDeferSplit = false;
    std::size_t FValidUpTo = 0; // the bytes before are valid UTF-8
    // Where the split saw the first byte above 0x7F (its block) since the last validation; up
    // to there, what it looked at needs no validation.
    std::size_t FHighByteFrom = static_cast<std::size_t>(-1);
    bool FInvalidSeen = false;
    bool FConverted = false;
};

} // namespace rowferry::table
