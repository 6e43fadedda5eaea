#pragma once

namespace quorlane {

struct ModelLifecyclePolicy {
    double idleUnloadAfter = 300;
    double endpointRecheckEvery = 30;

    static constexpr ModelLifecyclePolicy defaults() { return {}; }

    bool operator==(const ModelLifecyclePolicy&) const = default;
};

}  // namespace quorlane
