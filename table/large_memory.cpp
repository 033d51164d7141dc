#include "table/large_memory.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace rowferry::table {

namespace {
#ifndef _WIN32
// Above this a block is mapped from the system; mappings are whole huge pages.
constexpr std::size_t MapThreshold = std::size_t { 4 } << 20;
constexpr std::size_t HugePage = std::size_t { 2 } << 20;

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

TPrefault::TPrefault(void* block, std::size_t size) noexcept
    : FBlock(static_cast<char*>(block))
    , FSize(size)
{
#if !defined(_WIN32) && defined(MADV_POPULATE_WRITE)
    // Only blocks mapped by AllocateLarge, large enough for a thread to pay.
    constexpr std::size_t Worthwhile = std::size_t { 32 } << 20;
    if (!block || size < Worthwhile)
        return;
    try {
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // Without a thread the pages come as they are filled.
    }
#endif
}

TPrefault::~TPrefault()
{
    FStop = true;
    if (FThread.joinable())
        FThread.join();
}

void TPrefault::Run() noexcept
{
#if !defined(_WIN32) && defined(MADV_POPULATE_WRITE)
    // A step at a time, from where the filling is (what is behind it is present already).
    constexpr std::size_t Step = std::size_t { 8 } << 20;
    const std::size_t size = Mapped(FSize);
    const auto base = reinterpret_cast<std::uintptr_t>(FBlock);
    for (std::size_t at = 0; at < size && !FStop;) {
        at = std::max(at, FReached.load(std::memory_order_relaxed) / HugePage * HugePage);
        const std::size_t length = std::min(Step, size - at);
        // Whole pages: the block is page-aligned, as mapped.
        if (::madvise(reinterpret_cast<void*>(base + at), length, MADV_POPULATE_WRITE) != 0)
            return; // the system cannot do it, or memory is short: the filling will tell
        at += length;
    }
#endif
}

} // namespace rowferry::table
