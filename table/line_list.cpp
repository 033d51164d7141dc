#include "table/line_list.h"

#include <algorithm>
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

// The first CR or LF at or after from, or end. One pass for both bytes: lines are short,
// so a search per byte value would cost two calls per line.
const char* FindBreak(const char* from, const char* end)
{
#ifdef ROWFERRY_SSE2
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - from >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const int mask
            = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
        if (mask != 0)
            return from + __builtin_ctz(static_cast<unsigned>(mask));
        from += 16;
    }
#endif
    while (from < end && *from != '\n' && *from != '\r')
        ++from;
    return from;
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
        FSplitFrom = FByteOrderMark ? 3 : 0;
    }
    const char* pos = base + FSplitFrom;
    const char* const end = base + ready;
    while (pos < end && !FTooLarge) {
        const char* stop = FindBreak(pos, end);
        // A line that goes on in the next chunk, or a CR whose LF may come with it, waits.
        if (!atEnd && (stop == end || (*stop == '\r' && stop + 1 == end)))
            break;
        const auto length = static_cast<std::size_t>(stop - pos);
        if (length > std::numeric_limits<std::uint32_t>::max()
            || FLines.size() >= std::size_t { INT_MAX } - 1) {
            FTooLarge = true;
            break;
        }
        FLongest = std::max(FLongest, length);
        FLines.push_back({ static_cast<std::uint64_t>(pos - base),
            static_cast<std::uint32_t>(length), static_cast<std::int32_t>(FLines.size() + 1) });
        pos = stop == end ? end
                          : stop + ((*stop == '\r' && stop + 1 < end && stop[1] == '\n') ? 2 : 1);
    }
    FSplitFrom = static_cast<std::size_t>(pos - base);
}

void TLineList::Clear()
{
    FBytes.Release();
    std::vector<TSpan>().swap(FLines);
    std::vector<std::string>().swap(FOwned);
    FLongest = 0;
    FMarked = 0;
    FByteOrderMark = false;
    FTooLarge = false;
    FSplitFrom = 0;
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
    std::vector<TSpan> lines(FLines.size());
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
