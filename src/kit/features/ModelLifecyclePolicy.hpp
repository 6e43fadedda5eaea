/*
 * Groups two timing settings for models into a plain value compared field by field.
 */
#pragma once

namespace quorlane {

struct ModelLifecyclePolicy {
    double idleUnloadAfter = 300;
    double endpointRecheckEvery = 30;

    static constexpr ModelLifecyclePolicy defaultValue() { return {}; }

    bool operator==(const ModelLifecyclePolicy&) const = default;
};

}  // namespace quorlane
