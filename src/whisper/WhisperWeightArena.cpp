/*
 * Hands out aligned slices of one anonymous mapping by moving an offset forward. Slices are not
 * freed singly: the destructor unmaps them all, so the arena must outlive every pointer from
 * `take`.
 */
#include "whisper/WhisperWeightArena.hpp"

#include <sys/mman.h>

namespace quorlane {

std::shared_ptr<WhisperWeightArena> WhisperWeightArena::reserve(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    ::madvise(base, bytes, MADV_HUGEPAGE);  // advice only: without it the region still works
    return std::shared_ptr<WhisperWeightArena>(new WhisperWeightArena(base, bytes));
}

WhisperWeightArena::~WhisperWeightArena() { ::munmap(base_, bytes_); }

std::uint16_t* WhisperWeightArena::take(std::size_t count) {
    constexpr std::size_t alignment = 64;
    const std::size_t start = (used_ + alignment - 1) / alignment * alignment;
    // Testing `start` first keeps the subtraction from wrapping, and dividing avoids overflow in
    // `count * 2`.
    if (start > bytes_ || count > (bytes_ - start) / sizeof(std::uint16_t)) return nullptr;
    used_ = start + count * sizeof(std::uint16_t);
    return reinterpret_cast<std::uint16_t*>(base_ + start);
}

}  // namespace quorlane
