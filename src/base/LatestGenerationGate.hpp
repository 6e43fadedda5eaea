#pragma once

#include <cstdint>

namespace quorlane {

// Lets a result of asynchronous work through only when it belongs to the newest work and nothing
// invalidated it since. A plain value: owners keep it under their own lock, since work finishes
// on other threads.
struct LatestGenerationGate {
    std::uint64_t current = 0;

    // Starts new work; the first generation is 1.
    std::uint64_t begin() { return ++current; }
    // Makes every generation handed out so far stale.
    void invalidate() { ++current; }
    bool accepts(std::uint64_t generation) const { return generation == current; }

    bool operator==(const LatestGenerationGate&) const = default;
};

}  // namespace quorlane
