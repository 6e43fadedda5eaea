#include "base/WeightArena.hpp"

#include <sys/mman.h>

namespace quorlane {

std::shared_ptr<WeightArena> WeightArena::reserve(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    ::madvise(base, bytes, MADV_HUGEPAGE);  // advice only: without it the region still works
    return std::shared_ptr<WeightArena>(new WeightArena(base, bytes));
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
