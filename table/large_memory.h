#pragma once

// Blocks of memory for the large parts of an open table (the file's bytes, the list of lines).
// A block of several megabytes comes straight from the system and asks for huge pages, so that
// filling it costs a few hundred page faults instead of tens of thousands; smaller blocks, and
// every block under Windows, come from the heap.

#include <atomic>
#include <cstddef>
#include <new>
#include <thread>

namespace rowferry::table {

// A block of at least size bytes, left uninitialised; null when memory is short.
void* AllocateLarge(std::size_t size) noexcept;
// Gives back a block from AllocateLarge, with the size it was asked for.
void ReleaseLarge(void* block, std::size_t size) noexcept;

// While it lives, makes the pages of a large block present on a thread of its own, ahead of
// the one filling the block, which then meets no page faults: a fresh page costs the system
// far more to provide than to fill (most of all in a virtual machine). The contents are left
// as they are. Does nothing for a small block, or where the system cannot be asked to.
class TPrefault {
public:
    TPrefault(void* block, std::size_t size) noexcept;
    TPrefault(const TPrefault&) = delete;
    TPrefault& operator=(const TPrefault&) = delete;
    ~TPrefault();

    // The filling reached this offset: the thread goes on beyond it.
    void Reached(std::size_t offset) noexcept { FReached.store(offset, std::memory_order_relaxed); }

private:
    void Run() noexcept;

    char* FBlock;
    std::size_t FSize;
    std::atomic<std::size_t> FReached { 0 };
    std::atomic<bool> FStop { false };
    std::thread FThread;
};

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
