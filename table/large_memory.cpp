/*
 * Serves large blocks from anonymous mappings and small ones from the heap. Both functions repeat
 * the same size test, so a wrong size at release could pick the wrong way to free.
 */
#include "table/large_memory.h"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace rowferry::table {

namespace {
#ifndef _WIN32
// Above this a block is mapped from the system; mappings are whole huge pages.
constexpr std::size_t MapThreshold = std::size_t { 4 } << 20;
constexpr std::size_t HugePage = std::size_t { 2 } << 20;

// Rounds up to whole huge pages: 5 MiB maps 6 MiB.
std::size_t Mapped(std::size_t size)
{
    return (size + HugePage - 1) / HugePage * HugePage;
}
#endif
} // namespace

void* AllocateLarge(std::size_t size) noexcept
{
#ifndef _WIN32
    if (size >= MapThreshold) {
        void* block = ::mmap(
            nullptr, Mapped(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return nullptr;
#ifdef MADV_HUGEPAGE
        ::madvise(block, Mapped(size), MADV_HUGEPAGE);
#endif
        return block;
    }
#endif
    // Zero asks for one byte, so null means failure alone.
    return ::operator new(size == 0 ? 1 : size, std::nothrow);
}

void ReleaseLarge(void* block, std::size_t size) noexcept
{
    if (!block)
        return;
#ifndef _WIN32
    if (size >= MapThreshold) {
        ::munmap(block, Mapped(size));
        return;
    }
#endif
    ::operator delete(block);
}

} // namespace rowferry::table
