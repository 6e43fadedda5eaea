/*
 * Loads, saves, clamps and hashes the agent's settings section. Decoding starts from the defaults,
 * overlays what the JSON holds and validates both nested parts before handing the result back.
 */
#include "agent/AgentConfiguration.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

const AgentConfiguration& AgentConfiguration::defaultValue() {
    static const AgentConfiguration value{};
    return value;
}

AgentConfiguration AgentConfiguration::validated() const {
    // Filled by position, so the order must follow the member declarations.
    return AgentConfiguration{enabled, policy.validated(), vlmPlanner.validated()};
}

nlohmann::json AgentConfiguration::toJson() const {
    return nlohmann::json{
        {"enabled", enabled},
        {"policy", policy.toJson()},
        {"vlmPlanner", vlmPlanner.toJson()},
    };
}

std::expected<AgentConfiguration, JsonDecodeError> AgentConfiguration::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    AgentConfiguration out = defaultValue();
    reader->strict("enabled", out.enabled);
    // A policy is taken whole or not at all: never merged key by key with the default.
    SafetyPolicy policy = out.policy;
    // Decodes into a copy, which is validated before it replaces the default in the result.
    reader->tolerant("policy", policy);
    out.policy = policy.validated();
    VLMPlannerConfiguration planner = out.vlmPlanner;
    reader->tolerant("vlmPlanner", planner);
    out.vlmPlanner = planner.validated();
    return reader->finish(out);
}

}  // namespace quorlane

// Combines the same three members that operator== compares, so equal configurations hash alike; a
// member left out of the comparison must stay out of here too.
std::size_t std::hash<quorlane::AgentConfiguration>::operator()(
    const quorlane::AgentConfiguration& value) const noexcept {
    std::size_t seed = std::hash<bool>{}(value.enabled);
    quorlane::hashCombine(seed, std::hash<quorlane::SafetyPolicy>{}(value.policy));
    quorlane::hashCombine(seed, std::hash<quorlane::VLMPlannerConfiguration>{}(value.vlmPlanner));
    return seed;
}
