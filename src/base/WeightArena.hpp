#pragma once

#include <cstddef>
#include <memory>

namespace quorlane {

// One private region that a model's weights are read into, backed by huge pages where the
// kernel grants them: faulting in a model's worth of 4 KiB pages costs several times more than
// copying the file from the page cache. Weights are copied, not mapped from the file, because a
// file truncated or rewritten in place (`cp` over it) would fault a mapping (SIGBUS) or change
// weights after they were checked.
class WeightArena {
public:
    // Reserves `bytes` of address space; nothing is resident until written. Null when the
    // reservation fails. A region of a huge page or more starts on a huge page's boundary.
    static std::shared_ptr<WeightArena> reserve(std::size_t bytes);
    // Gives back all the reservation mapped, the trimmed alignment slack included.
    ~WeightArena();
    WeightArena(const WeightArena&) = delete;
    WeightArena& operator=(const WeightArena&) = delete;

    // Room for `bytes` from the unused part, 64-byte aligned; null when it does not fit.
    std::byte* take(std::size_t bytes);
    std::size_t size() const { return bytes_; }

private:
    WeightArena(std::byte* mapping, std::size_t mappedBytes, std::byte* base, std::size_t bytes)
        : mapping_(mapping), mappedBytes_(mappedBytes), base_(base), bytes_(bytes) {}
    // What is mapped (whole pages), which holds the region handed out.
    std::byte* mapping_;
    std::size_t mappedBytes_;
    std::byte* base_;
    std::size_t bytes_;
    std::size_t used_ = 0;
};

}  // namespace quorlane
