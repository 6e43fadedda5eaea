#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/ActionPlanning.hpp"
#include "agent/AgentAction.hpp"
#include "agent/AgentObservation.hpp"
#include "agent/GroundedIntent.hpp"
#include "agent/RegionLocating.hpp"
#include "models/ModelLifecyclePolicy.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// Answers what the goal needs next on the observed screen; none when it has no step to offer.
class ActionTyping {
public:
    virtual ~ActionTyping() = default;
    virtual std::optional<GroundedIntent> typeIntent(const std::string& goal, const AgentObservation& observation,
                                                     const std::vector<WindowInfo>& context, std::stop_token stop) = 0;
};

// Plans an agent step in two questions: what to do and on which target (the typer), and where that
// target is (the locator). An unlocatable target ends the goal with a reason instead of a guess.
// Keeps nothing between calls; a stop request answers cancelled instead of a plan.
class GroundedPlanner final : public ActionPlanning {
public:
    using IdleSweep = std::function<void(const ModelLifecyclePolicy&, WallTime)>;

    GroundedPlanner(std::shared_ptr<ActionTyping> typer, std::shared_ptr<RegionLocating> locator, LocateBudget budget,
                    IdleSweep onIdleSweep = {})
        : typer_(std::move(typer)), locator_(std::move(locator)), budget_(budget), onIdleSweep_(std::move(onIdleSweep)) {}

    // At most two actions; none when the typer has no step. The previous step's outcome is not read.
    Plan plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
              std::stop_token stop) override;
    using ActionPlanning::plan;
    // The extra hook first, then the locator; the typer is not swept.
    void idleSweep(const ModelLifecyclePolicy& policy, WallTime now) override;

    const LocateBudget& budget() const { return budget_; }

private:
    std::shared_ptr<ActionTyping> typer_;
    std::shared_ptr<RegionLocating> locator_;
    LocateBudget budget_;
    IdleSweep onIdleSweep_;
};

}  // namespace quorlane
