#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/AgentAction.hpp"
#include "agent/AgentObservation.hpp"
#include "agent/OutcomeFeedback.hpp"
#include "agent/PlanFailure.hpp"
#include "models/ModelLifecyclePolicy.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// Proposes the next actions for a goal from one observation of the screen. Calls block; the
// stop token ends a plan request early (answered as cancelled).
class ActionPlanning {
public:
    using Plan = std::expected<std::vector<AgentAction>, PlanFailure>;

    virtual ~ActionPlanning() = default;

    // An empty list is a valid answer.
    [[nodiscard]]
    virtual Plan plan(const std::string& goal, const AgentObservation& observation,
                      const std::vector<WindowInfo>& context, std::stop_token stop) = 0;
    // With what became of the previous step; by default that is dropped.
    [[nodiscard]]
    virtual Plan plan(const std::string& goal, const AgentObservation& observation,
                      const std::vector<WindowInfo>& context, const std::optional<OutcomeFeedback>& outcome,
                      std::stop_token stop) {
        (void)outcome;
        return plan(goal, observation, context, std::move(stop));
    }
    // Lets the planner unload idle models.
    virtual void idleSweep(const ModelLifecyclePolicy& policy, WallTime now) {
        (void)policy;
        (void)now;
    }
    virtual void beginGoal(const std::string& goal) { (void)goal; }
    // The goal ended, however it ended.
    virtual void endGoal() {}
};

}  // namespace quorlane
