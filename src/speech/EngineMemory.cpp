#include "speech/EngineMemory.hpp"

#include <malloc.h>

#include <mutex>

namespace quorlane::EngineMemory {

namespace {

// glibc's own starting values of both thresholds.
constexpr int mmapThreshold = 128 * 1024;
constexpr int trimThreshold = 128 * 1024;

}  // namespace

void holdAllocatorThresholds() {
    static std::once_flag held;
    std::call_once(held, [] {
        ::mallopt(M_MMAP_THRESHOLD, mmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, trimThreshold);
    });
}

void returnFreed() { ::malloc_trim(0); }

}  // namespace quorlane::EngineMemory
