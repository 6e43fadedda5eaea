#pragma once

#include <cstdint>
#include <optional>

namespace quorlane {

// Spaces live frame writes at most one display refresh apart: after a paced write the next may
// run one frame interval later, the interval taken from the display the cursor is over then.
struct LiveFramePacer {
    static constexpr int slowestFramesPerSecond = 30;
    static constexpr int fastestFramesPerSecond = 240;
    static constexpr int unknownFramesPerSecond = 60;

    // Monotonic nanoseconds before which no paced write runs; 0: no wait.
    std::uint64_t nextCommitAtNanoseconds = 0;

    // 1e9 / rate (integer division), the rate clamped to 30...240; none counts as 60.
    static constexpr std::uint64_t intervalNanoseconds(std::optional<int> framesPerSecond) {
        int fps = framesPerSecond.value_or(unknownFramesPerSecond);
        if (fps < slowestFramesPerSecond) fps = slowestFramesPerSecond;
        if (fps > fastestFramesPerSecond) fps = fastestFramesPerSecond;
        return 1'000'000'000ULL / static_cast<std::uint64_t>(fps);
    }

    constexpr bool mustWait(std::uint64_t nowNanoseconds) const { return nowNanoseconds < nextCommitAtNanoseconds; }
    // A paced write runs now on a display of this rate.
    constexpr void recordPacedWrite(std::uint64_t nowNanoseconds, std::optional<int> framesPerSecond) {
        nextCommitAtNanoseconds = nowNanoseconds + intervalNanoseconds(framesPerSecond);
    }
    constexpr void reset() { nextCommitAtNanoseconds = 0; }
};

}  // namespace quorlane
