#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "agent/VLMPlannerConfiguration.hpp"

namespace quorlane {

// What the agent's planner components are built from.
struct AgentPlannerComponentIdentity {
    VLMPlannerConfiguration planner;  // validated
    double captureScale = 0;          // within [0.1, 1.0]
    // As given: order and repeats count.
    std::vector<std::string> sensitiveBundleDenylist;

    // A scale of 0.1 or less (or not a number) becomes 0.1, one above 1.0 becomes 1.0.
    AgentPlannerComponentIdentity(const VLMPlannerConfiguration& planner, double captureScale,
                                  std::vector<std::string> sensitiveBundleDenylist);

    bool operator==(const AgentPlannerComponentIdentity&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::AgentPlannerComponentIdentity> {
    std::size_t operator()(const quorlane::AgentPlannerComponentIdentity& value) const noexcept;
};
