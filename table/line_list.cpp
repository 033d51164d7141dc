#include "table/line_list.h"

#include "table/csv_format.h"
#include "table/text_conversion.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define ROWFERRY_SSE2 1
#endif

namespace rowferry::table {

namespace {
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// The CR and LF bytes among the count (at most 64) bytes at from, as bits from the lowest; the
// quotes likewise in quotes. high is set when a byte is above 0x7F (not ASCII).
std::uint64_t BreakMask(
    const char* from, std::size_t count, char quoteChar, std::uint64_t& quotes, bool& high)
{
#ifdef ROWFERRY_SSE2
    if (count == 64) {
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i quote = _mm_set1_epi8(quoteChar);
        std::uint64_t mask = 0;
        quotes = 0;
        __m128i any = _mm_setzero_si128();
        for (int part = 0; part < 4; ++part) {
            const __m128i chunk
                = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * part));
            const auto bits = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr))));
            const auto quoteBits
                = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quote)));
            mask |= std::uint64_t { bits } << (16 * part);
            quotes |= std::uint64_t { quoteBits } << (16 * part);
            any = _mm_or_si128(any, chunk);
        }
        high = _mm_movemask_epi8(any) != 0;
        return mask;
    }
#endif
    std::uint64_t mask = 0;
    quotes = 0;
    high = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (from[i] == '\n' || from[i] == '\r')
            mask |= std::uint64_t { 1 } << i;
        else if (from[i] == quoteChar)
            quotes |= std::uint64_t { 1 } << i;
        high = high || static_cast<unsigned char>(from[i]) > 0x7F;
    }
    return mask;
}

// The bits from the lowest up to, not including, bit count (at most 64).
std::uint64_t BitsBelow(std::size_t count)
{
    return count >= 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << count) - 1;
}

constexpr std::size_t None = static_cast<std::size_t>(-1);

} // namespace

TLoadResult TLineList::Load(const std::string& fileName, const TLoadOptions& options)
{
    Clear();
    FOptions = options;
    if (FOptions.Quote == NoQuote)
        FOptions.QuotedBreaks = false;
    FEncoding = {};
    // A file in another encoding is split once converted.
    const bool splitWhileReading
        = options.Encoding == TTextEncoding::Utf8 || options.Encoding == TTextEncoding::Detect;
    bool read = ReadWholeFile(fileName, FBytes, [&](std::size_t ready) {
        FWorkTotal = FBytes.Size();
        if (splitWhileReading && !FDeferSplit)
            Split(ready, false);
        if (FOptions.Encoding == TTextEncoding::Detect)
            Validate(ready);
        if (FOptions.Progress && !FOptions.Progress(ready, FWorkTotal))
            FCancelled = true;
        return !FCancelled;
    });
    if (read && FOptions.Encoding != TTextEncoding::Utf8)
        read = Decode();
    // The content of a compressed file is never written back in its place.
    FConverted = FConverted || IsCompressedName(fileName);
    if (read && !FCancelled) {
        FinalSplit();
        if (FOptions.SkipEmptyLines && FEmptySeen > 0 && !FTooLarge)
            DropEmptyLines();
    }
    if (FCancelled) {
        Clear();
        return TLoadResult::Cancelled;
    }
    if (!read || FTooLarge) {
        Clear();
        return TLoadResult::Unreadable;
    }
    return TLoadResult::Loaded;
}

TLoadResult TLineList::LoadPiece(
    TFileBytes bytes, const TLoadOptions& options, const TFilePiece& piece)
{
    Clear();
    FOptions = options;
    FOptions.Encoding = TTextEncoding::Utf8;
    FOptions.Progress = {};
    if (FOptions.Quote == NoQuote)
        FOptions.QuotedBreaks = false;
    FBytes = std::move(bytes);
    FEncoding = piece.Encoding;
    FConverted = piece.Converted;
    FLinesBefore = piece.LinesBefore;
    FStrayKept = static_cast<std::size_t>(-1);
    FMarkChecked = !piece.First; // a mark counts only at the file's start
    if (piece.Last)
        FinalSplit();
    else
        Split(FBytes.Size(), true);
    if (FOptions.SkipEmptyLines && FEmptySeen > 0 && !FTooLarge)
        DropEmptyLines();
    if (FTooLarge) {
        Clear();
        return TLoadResult::Unreadable;
    }
    return TLoadResult::Loaded;
}

TFileBytes TLineList::TakeBytes()
{
    TFileBytes bytes = std::move(FBytes);
    Clear();
    return bytes;
}

bool TLineList::Decode()
{
    TTextEncoding encoding = FOptions.Encoding;
    // UTF-16 text in the ASCII range is also valid UTF-8, zero bytes and all.
    if (encoding == TTextEncoding::Detect && FValidUpTo == FBytes.Size()
        && !Utf16WithoutMark(std::string_view(FBytes.Data(), FBytes.Size()))) {
        // Valid UTF-8 throughout, as seen while reading.
        FEncoding = {};
        FEncoding.ByteOrderMark
            = FBytes.Size() >= 3 && std::memcmp(FBytes.Data(), ByteOrderMark, 3) == 0;
        return true;
    }
    if (encoding == TTextEncoding::Detect) {
        FEncoding = DetectEncoding(std::string_view(FBytes.Data(), FBytes.Size()));
        encoding = FEncoding.Encoding;
    } else {
        FEncoding.Encoding = encoding;
    }
    if (encoding == TTextEncoding::Utf8)
        return true;
    // Converted from the start: what was split meanwhile is dropped.
    ResetSplit();
    TFileBytes converted;
    const std::uint64_t size = FBytes.Size();
    FWorkTotal = 2 * size;
    const TConversion done = ConvertToUtf8(std::string_view(FBytes.Data(), FBytes.Size()), encoding,
        converted, [this, size](std::size_t at) {
            if (FOptions.Progress && !FOptions.Progress(size + at, FWorkTotal))
                FCancelled = true;
            return !FCancelled;
        });
    if (done != TConversion::Done)
        return false;
    FBytes = std::move(converted);
    FConverted = true;
    return true;
}

void TLineList::Validate(std::size_t ready)
{
    if (FInvalidSeen)
        return;
    // Up to the start of the last sequence, which may go on in the next chunk.
    const auto byte
        = [this](std::size_t at) { return static_cast<unsigned char>(FBytes.Data()[at]); };
    std::size_t limit = ready;
    if (ready < FBytes.Size()) {
        std::size_t lead = ready;
        while (lead > FValidUpTo && ready - lead < 3 && (byte(lead - 1) & 0xC0) == 0x80)
            --lead;
        if (lead > FValidUpTo && byte(lead - 1) >= 0xC0)
            limit = lead - 1;
    }
    // What the split looked at before its first byte above 0x7F is ASCII, valid as it is.
    const std::size_t ascii = std::min({ FHighByteFrom, FScanFrom, limit });
    if (ascii > FValidUpTo)
        FValidUpTo = ascii;
    const std::string_view part(FBytes.Data() + FValidUpTo, limit - FValidUpTo);
    if (FindInvalidUtf8(part) != part.size())
        FInvalidSeen = true;
    else
        FValidUpTo = limit;
    // The bytes held back for the next chunk have not been looked at.
    FHighByteFrom = limit < ready ? limit : None;
}

void TLineList::FinalSplit()
{
    // An end-of-file mark of old DOS tools is no record.
    if (FOptions.QuotedBreaks && FBytes.Size() > 0 && FBytes.Data()[FBytes.Size() - 1] == '\x1A')
        FBytes.Shrink(FBytes.Size() - 1);
    Split(FBytes.Size(), true);
}

std::int64_t TLineList::FileLine(std::int32_t id) const
{
    // The joins before this line, in order of identity numbers.
    const auto after = std::lower_bound(FJoins.begin(), FJoins.end(), id,
        [](const auto& join, std::int32_t value) { return join.first < value; });
    return FLinesBefore + id + (after == FJoins.begin() ? 0 : std::prev(after)->second);
}

void TLineList::Split(std::size_t ready, bool atEnd)
{
    const char* const base = FBytes.Data();
    if (!FMarkChecked) {
        if (ready < 3 && !atEnd)
            return;
        FMarkChecked = true;
        FByteOrderMark = ready >= 3 && std::memcmp(base, ByteOrderMark, 3) == 0;
        FSplitFrom = FScanFrom = FByteOrderMark ? 3 : 0;
        if (FByteOrderMark)
            FHighByteFrom = 0; // the mark's bytes, which the split skips
        // A UTF-16 file is split once it is converted.
        if (!atEnd && FOptions.Encoding == TTextEncoding::Detect && ready >= 2
            && (std::memcmp(base, "\xFF\xFE", 2) == 0 || std::memcmp(base, "\xFE\xFF", 2) == 0)) {
            FDeferSplit = true;
            return;
        }
    }
    // One scan over the bytes, 64 at a time, visiting each break once: lines are short, so
    // restarting a search at every line would cost more than the lines themselves. The lines
    // are written straight into the list's free room and the state is kept in locals: a file
    // of short lines has tens of millions of them.
    std::size_t start = FSplitFrom;
    std::size_t block = FScanFrom;
    std::size_t longest = FLongest;
    std::size_t lastQuote = FLastQuote;
    const bool quoted = FOptions.QuotedBreaks;
    constexpr std::size_t MostLines = std::size_t { INT_MAX } - 1;
    std::uint64_t* room = nullptr; // the next free entry
    std::uint64_t* roomEnd = nullptr;
    std::uint64_t* roomStart = nullptr;
    // Hands the lines written to the list, before anything else looks at it or changes it.
    const auto takeLines = [&] {
        FLines.Added(static_cast<std::size_t>(room - roomStart));
        room = roomEnd = roomStart = nullptr;
        FLongest = longest;
    };
    const auto addLine = [&](std::size_t stop, bool hasQuote) {
        if (room == roomEnd) {
            takeLines();
            std::size_t count = 0;
            roomStart = room = FLines.Room(MostLines, count);
            roomEnd = room + count;
        }
        if (start > OffsetMask || room == roomEnd) {
            FTooLarge = true;
            return;
        }
        const std::size_t length = stop - start;
        longest = std::max(longest, length);
        FEmptySeen += length == 0 ? 1 : 0;
        *room++ = Span(start, length);
        if (quoted && (hasQuote || FOpenLine != None)) {
            // The lines before this one hold no quote and no value is open: none of them needs
            // looking at.
            takeLines();
            FResolved = FLines.size() - 1;
            Resolve(hasQuote, false);
            longest = FLongest;
        }
    };
    const auto stopHere = [&] {
        takeLines();
        if (quoted && FOpenLine == None)
            FResolved = FLines.size();
        FLastQuote = lastQuote;
    };
    for (; block < ready && !FTooLarge; block += 64) {
        const std::size_t count = std::min<std::size_t>(64, ready - block);
        std::uint64_t quotes = 0;
        bool high = false;
        std::uint64_t mask = BreakMask(base + block, count, FOptions.Quote, quotes, high);
        if (high && FHighByteFrom == None)
            FHighByteFrom = block;
        for (; mask != 0 && !FTooLarge; mask &= mask - 1) {
            const std::size_t stop = block + static_cast<std::size_t>(std::countr_zero(mask));
            if (stop < start)
                continue; // the LF of a CR LF
            if (base[stop] == '\r' && stop + 1 == ready && !atEnd) {
                // Whether an LF follows comes with the next chunk: look at this CR again then.
                const std::uint64_t seen = quotes & BitsBelow(stop - block);
                if (seen != 0)
                    lastQuote = block + 63 - static_cast<std::size_t>(std::countl_zero(seen));
                stopHere();
                FSplitFrom = start;
                FScanFrom = stop;
                return;
            }
            // The line holds a quote when one was seen in an earlier block after its start, or
            // in this block between its start and its end.
            const std::size_t from = start > block ? start - block : 0;
            const bool hasQuote = quoted
                && ((lastQuote != None && lastQuote >= start)
                    || (quotes != 0 && (quotes & BitsBelow(stop - block) & ~BitsBelow(from)) != 0));
            addLine(stop, hasQuote);
            start = stop
                + ((base[stop] == '\r' && stop + 1 < ready && base[stop + 1] == '\n') ? 2 : 1);
        }
        if (quotes != 0)
            lastQuote = block + 63 - static_cast<std::size_t>(std::countl_zero(quotes));
    }
    // The last line of the file may end without a break.
    if (atEnd && start < ready && !FTooLarge) {
        addLine(ready, std::memchr(base + start, FOptions.Quote, ready - start) != nullptr);
        start = ready;
    }
    stopHere();
    if (atEnd && quoted && !FTooLarge)
        Resolve(false, true);
    FSplitFrom = start;
    FScanFrom = ready;
}

void TLineList::Resolve(bool lastHasQuote, bool atEnd)
{
    const char delimiter = FOptions.Delimiter;
    const char quote = FOptions.Quote;
    for (;;) {
        while (FResolved < FLines.size() && !FTooLarge) {
            const std::size_t index = FResolved;
            const std::string_view line = Line(index);
            const bool hasQuote = index + 1 == FLines.size() && !atEnd
                ? lastHasQuote
                : line.find(quote) != std::string_view::npos;
            if (FOpenLine == None) {
                if (index >= FOptions.FirstJoinable && hasQuote
                    && EndsInsideQuotes(line, delimiter, false, quote))
                    FOpenLine = index;
                ++FResolved;
                continue;
            }
            const std::size_t opened = FLines[FOpenLine] & OffsetMask;
            const std::size_t bytes = (FLines[index] & OffsetMask) + line.size() - opened;
            if (index - FOpenLine >= MaxJoinedLines || bytes > MaxJoinedBytes) {
                Reject();
                continue;
            }
            if (hasQuote && !EndsInsideQuotes(line, delimiter, true, quote)) {
                const std::string_view joined(FBytes.Data() + opened, bytes);
                const std::string_view header = FOptions.HeaderIndex < FLines.size()
                    ? Line(FOptions.HeaderIndex)
                    : std::string_view();
                if (FOptions.AcceptJoined && !FOptions.AcceptJoined(header, joined)) {
                    Reject();
                    continue;
                }
                Join(FOpenLine, index);
                FResolved = FOpenLine + 1;
                FOpenLine = None;
                continue;
            }
            ++FResolved;
        }
        // At the end of the file a value still open never closes: its quote was a stray one.
        if (!atEnd || FOpenLine == None || FTooLarge)
            return;
        Reject();
    }
}

void TLineList::Reject()
{
    ++FStrayCount;
    if (FStrayLines.size() < FStrayKept)
        FStrayLines.push_back(FileLine(Id(FOpenLine)));
    FResolved = FOpenLine + 1;
    FOpenLine = None;
}

void TLineList::Join(std::size_t first, std::size_t last)
{
    const std::size_t offset = FLines[first] & OffsetMask;
    const std::string_view end = Line(last);
    const std::size_t length
        = static_cast<std::size_t>(end.data() - FBytes.Data()) + end.size() - offset;
    FLines[first] = Span(offset, length);
    FLongest = std::max(FLongest, length);
    const std::int64_t before = FJoins.empty() ? 0 : FJoins.back().second;
    FJoins.emplace_back(Id(first), before + static_cast<std::int64_t>(last - first));
    FLines.erase(first + 1, last + 1);
}

void TLineList::DropEmptyLines()
{
    constexpr std::size_t Kept = 5;
    const std::size_t first = FOptions.FirstJoinable;
    for (std::size_t i = first; i < FLines.size(); ++i) {
        if (!Line(i).empty())
            continue;
        if (FEmptyLines.size() < Kept)
            FEmptyLines.push_back(FileLine(Id(i)));
        ++FEmptyCount;
    }
    // The lines left keep their identity numbers, so their file lines stay what they were.
    if (FEmptyCount > 0)
        EraseUnless([&](std::size_t i) { return i < first || !Line(i).empty(); });
}

std::string TLineList::LineWithBreak(std::size_t index) const
{
    const std::string_view line = Line(index);
    if ((FLines[index] & OwnedBit) != 0)
        return std::string(line) + "\r\n";
    const char* const end = FBytes.Data() + FBytes.Size();
    const char* after = line.data() + line.size();
    if (after < end && *after == '\r')
        ++after;
    if (after < end && *after == '\n' && (after == line.data() + line.size() || after[-1] == '\r'))
        ++after;
    return std::string(line.data(), static_cast<std::size_t>(after - line.data()));
}

std::size_t TLineList::LongLength(std::size_t offset) const
{
    const auto found = std::lower_bound(FLongLengths.begin(), FLongLengths.end(), offset,
        [](const auto& entry, std::size_t value) { return entry.first < value; });
    return found != FLongLengths.end() && found->first == offset ? found->second : 0;
}

void TLineList::KeepIds()
{
    if (!FIds.empty() || FLines.empty())
        return;
    FIds.resize(FLines.size());
    for (std::size_t i = 0; i < FIds.size(); ++i)
        FIds[i] = static_cast<std::int32_t>(i + 1);
}

void TLineList::ResetSplit()
{
    FLines.Clear();
    std::vector<std::int32_t>().swap(FIds);
    FLongLengths.clear();
    FLongest = 0;
    FByteOrderMark = false;
    FSplitFrom = FScanFrom = 0;
    FMarkChecked = false;
    FDeferSplit = false;
    FLastQuote = None;
    FHighByteFrom = None;
    FResolved = 0;
    FOpenLine = None;
    FJoins.clear();
    FStrayLines.clear();
    FStrayCount = 0;
    FEmptySeen = 0;
    FEmptyLines.clear();
    FEmptyCount = 0;
}

void TLineList::Clear()
{
    FBytes.Release();
    ResetSplit();
    std::vector<std::string>().swap(FOwned);
    FMarked = 0;
    FTooLarge = false;
    FConverted = false;
    FCancelled = false;
    FValidUpTo = 0;
    FInvalidSeen = false;
    FWorkTotal = 0;
    FStrayKept = 10;
    FLinesBefore = 0;
}

std::size_t TLineList::Own(std::string line)
{
    FLongest = std::max(FLongest, line.size());
    FOwned.push_back(std::move(line));
    return FOwned.size() - 1;
}

void TLineList::Replace(std::size_t index, std::string line)
{
    if (Marked(index))
        --FMarked;
    const std::uint64_t place = FLines[index];
    if ((place & OwnedBit) != 0) {
        FLongest = std::max(FLongest, line.size());
        FOwned[place & OffsetMask] = std::move(line);
        FLines[index] = place & ~MarkedBit;
        return;
    }
    FLines[index] = Own(std::move(line)) | OwnedBit;
}

void TLineList::Insert(std::size_t index, std::string line, std::int32_t id)
{
    // A line added at the end with the next number keeps numbers following positions.
    if (FIds.empty() && !(index == FLines.size() && id == static_cast<std::int32_t>(index + 1)))
        KeepIds();
    const std::size_t owned = Own(std::move(line));
    FLines.insert(index, owned | OwnedBit);
    if (!FIds.empty())
        FIds.insert(FIds.begin() + static_cast<std::ptrdiff_t>(index), id);
}

void TLineList::Erase(std::size_t index)
{
    if (index + 1 != FLines.size())
        KeepIds();
    if (Marked(index))
        --FMarked;
    if ((FLines[index] & OwnedBit) != 0)
        std::string().swap(FOwned[FLines[index] & OffsetMask]);
    FLines.erase(index, index + 1);
    if (!FIds.empty())
        FIds.erase(FIds.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TLineList::Rewrite(const std::function<void(std::size_t, std::string&)>& produce)
{
    std::string joined;
    std::vector<std::pair<std::size_t, std::size_t>> spans(FLines.size());
    std::string text;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        produce(i, text);
        spans[i] = { joined.size(), text.size() };
        longest = std::max(longest, text.size());
        joined += text;
    }
    if (joined.size() > OffsetMask)
        return false;
    TFileBytes bytes;
    if (!bytes.Allocate(joined.size()))
        return false;
    std::memcpy(bytes.Data(), joined.data(), joined.size());
    FBytes = std::move(bytes);
    FLongLengths.clear();
    for (std::size_t i = 0; i < spans.size(); ++i)
        FLines[i] = Span(spans[i].first, spans[i].second);
    std::vector<std::string>().swap(FOwned);
    FLongest = longest;
    FMarked = 0;
    return true;
}

void TLineList::WriteTo(TFileSink& sink) const
{
    if (FByteOrderMark)
        sink.Write(std::string_view(ByteOrderMark, 3));
    for (std::size_t i = 0; i < FLines.size() && !sink.Failed(); ++i) {
        sink.Write(Line(i));
        sink.Write("\r\n");
    }
}

} // namespace rowferry::table
