#pragma once

#include <vector>

#include "agent/AgentAction.hpp"

namespace quorlane {

// Chooses one plan out of several sampled for the same step.
class PlanDeciding {
public:
    virtual ~PlanDeciding() = default;
    // The sampled plans in sample order; answers one of them.
    virtual std::vector<AgentAction> decide(const std::vector<std::vector<AgentAction>>& plans) const = 0;
};

}  // namespace quorlane
