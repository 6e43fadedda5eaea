#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorlane {

// One private region that a model's half-precision weights are read into, backed by huge pages
// where the kernel grants them: faulting in a model's worth of 4 KiB pages costs several times
// more than copying the file from the page cache. The weights are copied, not mapped from the
// file, because a file truncated or rewritten in place (`cp` over it) would fault a mapping
// (SIGBUS) or change weights after they were checked.
class WhisperWeightArena {
public:
    // Reserves `bytes` of address space; nothing is resident until written. Null when the
    // reservation fails (the caller then allocates as usual).
    static std::shared_ptr<WhisperWeightArena> reserve(std::size_t bytes);
    ~WhisperWeightArena();
    WhisperWeightArena(const WhisperWeightArena&) = delete;
    WhisperWeightArena& operator=(const WhisperWeightArena&) = delete;

    // Room for `count` values from the unused part, 64-byte aligned; null when it does not fit.
    std::uint16_t* take(std::size_t count);

private:
    WhisperWeightArena(void* base, std::size_t bytes) : base_(static_cast<unsigned char*>(base)), bytes_(bytes) {}
    unsigned char* base_;
    std::size_t bytes_;
    std::size_t used_ = 0;
};

}  // namespace quorlane
