#pragma once

// A list of 64-bit entries in blocks of fixed size, for the millions of lines of a large file:
// growing never copies what is there (a vector doubling would, and would hold both copies for a
// while), and the last block is the only one partly unused. The first block starts small and
// grows, so that a file of a few lines takes a few bytes.

#include "table/large_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace rowferry::table {

class TSpanBlocks {
public:
    TSpanBlocks() = default;
    TSpanBlocks(TSpanBlocks&& other) noexcept { Swap(other); }
    TSpanBlocks& operator=(TSpanBlocks&& other) noexcept
    {
        TSpanBlocks(std::move(other)).Swap(*this);
        return *this;
    }
    TSpanBlocks(const TSpanBlocks&) = delete;
    TSpanBlocks& operator=(const TSpanBlocks&) = delete;
    ~TSpanBlocks() { Clear(); }

    std::size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    std::uint64_t& operator[](std::size_t index) { return FBlocks[index >> Shift][index & Mask]; }
    std::uint64_t operator[](std::size_t index) const
    {
        return FBlocks[index >> Shift][index & Mask];
    }

    // Throws std::bad_alloc when memory is short.
    void push_back(std::uint64_t value)
    {
        if (FSize == FCapacity)
            Grow();
        (*this)[FSize++] = value;
    }
    // Free room at the end, in the last block, for at most limit entries in all: where it
    // starts and how many entries fit (none at the limit). Entries written there count once
    // Added takes them. Throws std::bad_alloc when memory is short.
    std::uint64_t* Room(std::size_t limit, std::size_t& count)
    {
        if (FSize >= limit) {
            count = 0;
            return nullptr;
        }
        if (FSize == FCapacity)
            Grow();
        count = std::min(FCapacity, limit) - FSize;
        return &(*this)[FSize];
    }
    void Added(std::size_t count) { FSize += count; }
    void pop_back(std::size_t count = 1) { FSize -= std::min(count, FSize); }
    // Puts value at index, moving the later entries one place on.
    void insert(std::size_t index, std::uint64_t value)
    {
        push_back(value);
        for (std::size_t i = FSize - 1; i > index; --i)
            (*this)[i] = (*this)[i - 1];
        (*this)[index] = value;
    }
    // Removes the entries from first up to, not including, last.
    void erase(std::size_t first, std::size_t last)
    {
        const std::size_t gap = last - first;
        for (std::size_t i = last; i < FSize; ++i)
            (*this)[i - gap] = (*this)[i];
        pop_back(gap);
    }
    void resize(std::size_t size) { pop_back(FSize - std::min(size, FSize)); }

    void Clear()
    {
        for (std::size_t i = 0; i < FBlocks.size(); ++i)
            ReleaseLarge(FBlocks[i], BlockBytes(i));
        FBlocks.clear();
        FSize = FCapacity = 0;
        FFirstCapacity = 0;
    }

private:
    static constexpr int Shift = 19; // entries of a block: 4 MiB
    static constexpr std::size_t BlockSize = std::size_t { 1 } << Shift;
    static constexpr std::size_t Mask = BlockSize - 1;
    static constexpr std::size_t FirstSize = 64;

    std::size_t BlockBytes(std::size_t block) const
    {
        return (block == 0 ? FFirstCapacity : BlockSize) * sizeof(std::uint64_t);
    }
    void Grow()
    {
        if (FBlocks.empty() || FFirstCapacity < BlockSize) {
            // The first block doubles, up to a whole block.
            const std::size_t capacity = FBlocks.empty() ? FirstSize : FFirstCapacity * 2;
            auto* block
                = static_cast<std::uint64_t*>(AllocateLarge(capacity * sizeof(std::uint64_t)));
            if (!block)
                throw std::bad_alloc();
            if (!FBlocks.empty()) {
                std::memcpy(block, FBlocks[0], FSize * sizeof(std::uint64_t));
                ReleaseLarge(FBlocks[0], BlockBytes(0));
                FBlocks[0] = block;
            } else {
                FBlocks.push_back(block);
            }
            FFirstCapacity = capacity;
            FCapacity = capacity;
            return;
        }
        auto* block = static_cast<std::uint64_t*>(AllocateLarge(BlockSize * sizeof(std::uint64_t)));
        if (!block)
            throw std::bad_alloc();
        FBlocks.push_back(block);
        FCapacity += BlockSize;
    }
    void Swap(TSpanBlocks& other) noexcept
    {
        std::swap(FBlocks, other.FBlocks);
        std::swap(FSize, other.FSize);
        std::swap(FCapacity, other.FCapacity);
        std::swap(FFirstCapacity, other.FFirstCapacity);
    }

    std::vector<std::uint64_t*> FBlocks;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
    std::size_t FFirstCapacity = 0;
};

} // namespace rowferry::table
