#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "agent/ConfirmationPolicy.hpp"
#include "agent/ExecutionMode.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// What the safety gate lets through. Safe by default: a dry run, and an empty allow-list that
// refuses every action with an effect on the desktop once the dry run is switched off.
struct SafetyPolicy {
    static constexpr std::int64_t minimumStepsPerGoal = 1;
    static constexpr std::int64_t maximumStepsPerGoal = 200;
    static constexpr std::int64_t minimumInterActionMs = 0;
    static constexpr std::int64_t maximumInterActionMs = 10000;

    ExecutionMode mode = ExecutionMode::dryRun;
    ConfirmationPolicy confirmation = ConfirmationPolicy::everyAction;
    // Application identities the agent may act on; compared exactly, case included.
    std::set<std::string> allowedBundleIDs;
    std::int64_t maxStepsPerGoal = 20;
    // The least pause between two actions the gate allows without confirmation.
    std::int64_t minInterActionMs = 250;
    bool allowDestructive = true;

    static const SafetyPolicy& defaultValue();

    // For one action the user has just confirmed by hand: that application (and our own) only,
    // one step, no pause, nothing destructive.
    static SafetyPolicy userConfirmedLive(const std::optional<std::string>& ownBundleID,
                                          const std::optional<std::string>& frontmostBundleID);

    // The step budget clamped into 1...200 and the interval into 0...10000 ms.
    SafetyPolicy validated() const;
    bool isValid() const { return validated() == *this; }

    nlohmann::json toJson() const;
    // Strict: all six keys are required with values of the right type and known mode names.
    [[nodiscard]] static std::expected<SafetyPolicy, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const SafetyPolicy&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::SafetyPolicy> {
    std::size_t operator()(const quorlane::SafetyPolicy& value) const noexcept;
};
