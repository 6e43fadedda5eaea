#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Clock.hpp"

namespace quorlane {

// What the caller tells the safety gate about the moment of one action. The gate reads no
// clock of its own: `now` (from the caller's injected Clock) is the only time it knows.
struct GateContext {
    // The frontmost application's identity; none when unknown.
    std::optional<std::string> frontmostBundleID;
    // Steps already taken in the current goal.
    std::int64_t stepsTaken = 0;
    MonotonicTime now;

    bool operator==(const GateContext&) const = default;
};

}  // namespace quorlane
