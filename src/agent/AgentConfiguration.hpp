#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include "agent/SafetyPolicy.hpp"
#include "agent/VLMPlannerConfiguration.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// The computer-use agent's settings section ("agent" in config.json). The safety policy is
// edited only in the file; the settings window edits `enabled` and the planner.
struct AgentConfiguration {
    bool enabled = false;
    SafetyPolicy policy;
    VLMPlannerConfiguration vlmPlanner;

    static const AgentConfiguration& defaultValue();

    // The policy's budget and interval clamped, the planner validated; `enabled` unchanged.
    AgentConfiguration validated() const;
    bool isValid() const { return validated() == *this; }

    nlohmann::json toJson() const;
    // A wrongly typed "enabled" fails the section; a "policy" or "vlmPlanner" that does not
    // decode keeps its default, and a decoded one is stored validated.
    [[nodiscard]] static std::expected<AgentConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const AgentConfiguration&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::AgentConfiguration> {
    std::size_t operator()(const quorlane::AgentConfiguration& value) const noexcept;
};
