#pragma once

// Blocks of memory for the large parts of an open table (the file's bytes, the list of lines).
// A block of several megabytes comes straight from the system and asks for huge pages, so that
// filling it costs a few hundred page faults instead of tens of thousands; smaller blocks, and
// every block under Windows, come from the heap.

#include <cstddef>
#include <new>

namespace rowferry::table {

// A block of at least size bytes, left uninitialised; null when memory is short.
void* AllocateLarge(std::size_t size) noexcept;
// Gives back a block from AllocateLarge, with the size it was asked for.
void ReleaseLarge(void* block, std::size_t size) noexcept;

// The allocator of a container that may grow large (the lines of a file).
template <typename T> struct TLargeAllocator {
    using value_type = T;

    TLargeAllocator() = default;
    template <typename U> TLargeAllocator(const TLargeAllocator<U>&) noexcept { }

    // Throws std::bad_alloc when memory is short.
    T* allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = AllocateLarge(count * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t count) noexcept
    {
        ReleaseLarge(block, count * sizeof(T));
    }
    friend bool operator==(const TLargeAllocator&, const TLargeAllocator&) { return true; }
};

} // namespace rowferry::table
