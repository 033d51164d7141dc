#pragma once

#include "table/file_access.h"
#include "table/large_memory.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rowferry::table {

// The lines of an open table. The file's bytes stay in one buffer and each line is a span of
// it, so a large file costs little more than its size; a line that is posted or added lives in
// a string of its own. Every line carries its identity number.
class TLineList {
public:
    // Reads the whole file and splits it at CR LF, a lone LF and a lone CR (a break at the very
    // end starts no further line), each chunk as soon as it is read. A leading UTF-8 byte-order
    // mark is not part of the first line; it is remembered and written back. Lines are
    // numbered from 1. Returns false when the file cannot be read, a line is longer than 4 GiB
    // or there are more lines than an int counts; the list is then empty.
    bool Load(const std::string& fileName);
    void Clear();

    std::size_t Count() const { return FLines.size(); }
    std::string_view Line(std::size_t index) const
    {
        const TSpan& span = FLines[index];
        if (span.Owned())
            return FOwned[span.Offset()];
        return { FBytes.Data() + span.Offset(), span.Length };
    }
    std::int32_t Id(std::size_t index) const { return FLines[index].Id; }
    // The greatest byte length of a line, breaks excluded.
    std::size_t Longest() const { return FLongest; }

    // Replace gives a line its own storage and clears its mark.
    void Replace(std::size_t index, std::string line);
    void Insert(std::size_t index, std::string line, std::int32_t id);
    void Erase(std::size_t index);
    // Keeps the lines for which keep(index) is true.
    template <typename Predicate> void EraseUnless(Predicate keep)
    {
        std::size_t out = 0;
        for (std::size_t i = 0; i < FLines.size(); ++i) {
            if (keep(i)) {
                FLines[out++] = FLines[i];
                continue;
            }
            if (Marked(i))
                --FMarked;
            if (FLines[i].Owned())
                std::string().swap(FOwned[FLines[i].Offset()]);
        }
        FLines.resize(out);
    }

    // A mark on a line that must be rewritten before the lines are written out.
    void Mark(std::size_t index)
    {
        if (!Marked(index))
            ++FMarked;
        FLines[index].Place |= TSpan::MarkedBit;
    }
    bool Marked(std::size_t index) const { return (FLines[index].Place & TSpan::MarkedBit) != 0; }
    bool AnyMarked() const { return FMarked > 0; }

    // Rebuilds every line from produce(index, text), keeping identity numbers; the new lines
    // share one buffer again. produce may read the old lines. False when memory is short.
    bool Rewrite(const std::function<void(std::size_t, std::string&)>& produce);

    // The bytes of the file as it would be written: the byte-order mark when the file had one,
    // then every line followed by CR LF.
    void WriteTo(TFileSink& sink) const;

private:
    struct TSpan {
        // The byte offset in the buffer, or with the top bit set the index of an owned line; the
        // next bit is the mark.
        std::uint64_t Place;
        std::uint32_t Length;
        std::int32_t Id;

        static constexpr std::uint64_t OwnedBit = std::uint64_t { 1 } << 63;
        static constexpr std::uint64_t MarkedBit = std::uint64_t { 1 } << 62;
        bool Owned() const { return (Place & OwnedBit) != 0; }
        std::size_t Offset() const
        {
            return static_cast<std::size_t>(Place & ~(OwnedBit | MarkedBit));
        }
    };
    static_assert(sizeof(TSpan) == 16);

    std::size_t Own(std::string line);
    // Splits the lines that end before ready (all of them at the end of the file).
    void Split(std::size_t ready, bool atEnd);

    // A file of millions of lines has tens of megabytes of spans: they take huge pages too.
    using TSpans = std::vector<TSpan, TLargeAllocator<TSpan>>;

    TFileBytes FBytes;
    TSpans FLines;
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
};

} // namespace rowferry::table
