#include "base/WeightArena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>

namespace quorlane {

std::shared_ptr<WeightArena> WeightArena::reserve(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // Starts on a huge page's boundary: the kernel places a mapping on any page, and a region
    // that starts inside a huge page gets 4 KiB pages up to the first boundary and past the last.
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (bytes > SIZE_MAX - hugePage - page) return nullptr;
    // Whole pages, so that the slack's trims fall on page boundaries as munmap needs.
    const std::size_t length = (bytes + page - 1) / page * page;
    const std::size_t slack = bytes >= hugePage ? hugePage : 0;
    void* mapped = ::mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto* first = static_cast<std::byte*>(mapped);
    std::byte* start = first;
    std::byte* end = first + length + slack;
    if (slack != 0) {
        const std::size_t head = (hugePage - reinterpret_cast<std::uintptr_t>(first) % hugePage) % hugePage;
        start = first + head;
        // A trim that fails leaves its slack in the mapping, given back with the rest.
        std::byte* mappedFrom = head != 0 && ::munmap(first, head) != 0 ? first : start;
        std::byte* const regionEnd = start + length;
        if (end != regionEnd && ::munmap(regionEnd, static_cast<std::size_t>(end - regionEnd)) == 0) end = regionEnd;
        first = mappedFrom;
    }
    ::madvise(start, bytes, MADV_HUGEPAGE);  // advice only: without it the region still works
    return std::shared_ptr<WeightArena>(new WeightArena(first, static_cast<std::size_t>(end - first), start, bytes));
}

WeightArena::~WeightArena() {
    [[maybe_unused]] const int unmapped = ::munmap(mapping_, mappedBytes_);
    assert(unmapped == 0);
}

std::byte* WeightArena::take(std::size_t bytes) {
    constexpr std::size_t alignment = 64;
    const std::size_t start = (used_ + alignment - 1) / alignment * alignment;
    if (start > bytes_ || bytes > bytes_ - start) return nullptr;
    used_ = start + bytes;
    return base_ + start;
}

}  // namespace quorlane
