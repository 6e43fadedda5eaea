#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "agent/ActionPlanning.hpp"
#include "agent/DeliberationStep.hpp"
#include "agent/PlanDeciding.hpp"

namespace quorlane {

// Asks another planner several times for the same step, one sample after the other, and lets a
// decider pick one of the plans. Failed samples are reported and skipped; the step fails only
// when every sample failed (with the last failure), or at once when the task is cancelled.
// Sets no temperature or seed: the samples differ as far as the model's own sampling makes them.
class DeliberatingPlanner final : public ActionPlanning {
public:
    // Called on the planning thread, in the order of the steps.
    using OnStep = std::function<void(const DeliberationStep&)>;

    // `samples` below 1 counts as 1: the wrapped planner alone, with no reports. A null decider
    // votes by majority.
    DeliberatingPlanner(std::shared_ptr<ActionPlanning> base, std::int64_t samples,
                        std::shared_ptr<const PlanDeciding> decider, OnStep onStep);

    std::int64_t samples() const { return samples_; }

    [[nodiscard]]
    Plan plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
              std::stop_token stop) override;
    [[nodiscard]]
    Plan plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
              const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) override;
    void idleSweep(const ModelLifecyclePolicy& policy, WallTime now) override;
    void beginGoal(const std::string& goal) override;
    void endGoal() override;

private:
    const std::shared_ptr<ActionPlanning> base_;
    const std::int64_t samples_;
    const std::shared_ptr<const PlanDeciding> decider_;
    const OnStep onStep_;
};

}  // namespace quorlane
