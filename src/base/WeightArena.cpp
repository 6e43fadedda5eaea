#include "base/WeightArena.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace quorlane {

std::shared_ptr<WeightArena> WeightArena::reserve(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // Starts on a huge page's boundary: the kernel places a mapping on any page, and a region
    // that starts inside a huge page gets 4 KiB pages up to the first boundary and past the last.
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    const std::size_t slack = bytes >= hugePage ? hugePage : 0;
    if (bytes > SIZE_MAX - slack) return nullptr;
    void* mapped = ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* start = static_cast<std::byte*>(mapped);
    if (slack != 0) {
        const auto at = reinterpret_cast<std::uintptr_t>(mapped);
        const std::size_t head = (hugePage - at % hugePage) % hugePage;
        if (head != 0) ::munmap(start, head);
        if (slack - head != 0) ::munmap(start + head + bytes, slack - head);
        start += head;
    }
    ::madvise(start, bytes, MADV_HUGEPAGE);  // advice only: without it the region still works
    return std::shared_ptr<WeightArena>(new WeightArena(start, bytes));
}

WeightArena::~WeightArena() { ::munmap(base_, bytes_); }

std::byte* WeightArena::take(std::size_t bytes) {
    constexpr std::size_t alignment = 64;
    const std::size_t start = (used_ + alignment - 1) / alignment * alignment;
    if (start > bytes_ || bytes > bytes_ - start) return nullptr;
    used_ = start + bytes;
    return base_ + start;
}

}  // namespace quorlane
