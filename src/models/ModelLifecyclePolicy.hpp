#pragma once

#include <chrono>
#include <optional>

#include "base/Clock.hpp"

namespace quorlane {

// The timing of model housekeeping: when an idle model is unloaded, and how old an endpoint
// check (or a cached inventory) may grow before it is made again.
struct ModelLifecyclePolicy {
    double idleUnloadAfter = 300;      // seconds
    double endpointRecheckEvery = 30;  // seconds

    static constexpr ModelLifecyclePolicy defaultValue() { return {}; }

    // A loaded model idle for at least idleUnloadAfter.
    bool shouldUnload(bool loaded, std::optional<WallTime> lastUsed, WallTime now) const {
        return loaded && lastUsed && secondsBetween(*lastUsed, now) >= idleUnloadAfter;
    }
    // Never checked, or checked at least endpointRecheckEvery ago.
    bool isRecheckDue(std::optional<WallTime> lastChecked, WallTime now) const {
        return !lastChecked || secondsBetween(*lastChecked, now) >= endpointRecheckEvery;
    }

    bool operator==(const ModelLifecyclePolicy&) const = default;
};

}  // namespace quorlane
