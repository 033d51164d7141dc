#include "table/line_list.h"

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

// The CR and LF bytes among the count (at most 64) bytes at from, as bits from the lowest.
std::uint64_t BreakMask(const char* from, std::size_t count)
{
#ifdef ROWFERRY_SSE2
    if (count == 64) {
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i cr = _mm_set1_epi8('\r');
        std::uint64_t mask = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i chunk
                = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * part));
            const auto bits = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr))));
            mask |= std::uint64_t { bits } << (16 * part);
        }
        return mask;
    }
#endif
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (from[i] == '\n' || from[i] == '\r')
            mask |= std::uint64_t { 1 } << i;
    return mask;
}

} // namespace

bool TLineList::Load(const std::string& fileName)
{
    Clear();
    const bool read = ReadWholeFile(fileName, FBytes, [this](std::size_t ready) {
        if (FLines.empty())
            FLines.reserve(std::min<std::size_t>(FBytes.Size() / 48 + 16, std::size_t { INT_MAX }));
        Split(ready, false);
    });
    if (read)
        Split(FBytes.Size(), true);
    if (!read || FTooLarge) {
        Clear();
        return false;
    }
    return true;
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
    }
    // One scan over the bytes, 64 at a time, visiting each break once: lines are short, so
    // restarting a search at every line would cost more than the lines themselves.
    std::size_t start = FSplitFrom;
    std::size_t block = FScanFrom;
    const auto addLine = [&](std::size_t stop) {
        const std::size_t length = stop - start;
        if (length > std::numeric_limits<std::uint32_t>::max()
            || FLines.size() >= std::size_t { INT_MAX } - 1) {
            FTooLarge = true;
            return;
        }
        FLongest = std::max(FLongest, length);
        FLines.push_back({ start, static_cast<std::uint32_t>(length),
            static_cast<std::int32_t>(FLines.size() + 1) });
    };
    for (; block < ready && !FTooLarge; block += 64) {
        const std::size_t count = std::min<std::size_t>(64, ready - block);
        for (std::uint64_t mask = BreakMask(base + block, count); mask != 0 && !FTooLarge;
             mask &= mask - 1) {
            const std::size_t stop = block + static_cast<std::size_t>(std::countr_zero(mask));
            if (stop < start)
                continue; // the LF of a CR LF
            if (base[stop] == '\r' && stop + 1 == ready && !atEnd) {
                // Whether an LF follows comes with the next chunk: look at this CR again then.
                FSplitFrom = start;
                FScanFrom = stop;
                return;
            }
            addLine(stop);
            start = stop
                + ((base[stop] == '\r' && stop + 1 < ready && base[stop + 1] == '\n') ? 2 : 1);
        }
    }
    // The last line of the file may end without a break.
    if (atEnd && start < ready && !FTooLarge) {
        addLine(ready);
        start = ready;
    }
    FSplitFrom = start;
    FScanFrom = ready;
}

void TLineList::Clear()
{
    FBytes.Release();
    TSpans().swap(FLines);
    std::vector<std::string>().swap(FOwned);
    FLongest = 0;
    FMarked = 0;
    FByteOrderMark = false;
    FTooLarge = false;
    FSplitFrom = FScanFrom = 0;
    FMarkChecked = false;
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
    TSpan& span = FLines[index];
    span.Place &= ~TSpan::MarkedBit;
    if (span.Owned()) {
        FLongest = std::max(FLongest, line.size());
        FOwned[span.Offset()] = std::move(line);
        return;
    }
    span.Place = Own(std::move(line)) | TSpan::OwnedBit;
    span.Length = 0;
}

void TLineList::Insert(std::size_t index, std::string line, std::int32_t id)
{
    const std::size_t owned = Own(std::move(line));
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(index),
        TSpan { owned | TSpan::OwnedBit, 0, id });
}

void TLineList::Erase(std::size_t index)
{
    if (Marked(index))
        --FMarked;
    if (FLines[index].Owned())
        std::string().swap(FOwned[FLines[index].Offset()]);
    FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TLineList::Rewrite(const std::function<void(std::size_t, std::string&)>& produce)
{
    std::string joined;
    TSpans lines(FLines.size());
    std::string text;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        produce(i, text);
        if (text.size() > std::numeric_limits<std::uint32_t>::max())
            return false;
        lines[i] = { joined.size(), static_cast<std::uint32_t>(text.size()), FLines[i].Id };
        longest = std::max(longest, text.size());
        joined += text;
    }
    TFileBytes bytes;
    if (!bytes.Allocate(joined.size()))
        return false;
    std::memcpy(bytes.Data(), joined.data(), joined.size());
    FBytes = std::move(bytes);
    FLines = std::move(lines);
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
