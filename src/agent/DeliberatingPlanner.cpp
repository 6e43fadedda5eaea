/*
 * Collects several plans for one step from a wrapped planner and returns the one a decider picks.
 * Each sample gets the same goal, observation, context and outcome, and is reported as it arrives;
 * the decision is reported last. Goal and idle notices pass straight to the wrapped planner.
 */
#include "agent/DeliberatingPlanner.hpp"

#include <algorithm>

#include "agent/MajorityVotePlanDecider.hpp"

namespace quorlane {

namespace {

// Stands for a whole plan by its first action only, so plans that differ later on read the same in
// the reports.
std::string deliberationPreview(const std::vector<AgentAction>& plan) {
    return plan.empty() ? std::string("(none)") : plan.front().previewDescription();
}

}  // namespace

DeliberatingPlanner::DeliberatingPlanner(std::shared_ptr<ActionPlanning> base, std::int64_t samples,
                                         std::shared_ptr<const PlanDeciding> decider, OnStep onStep)
    : base_(std::move(base)),
      samples_(std::max<std::int64_t>(1, samples)),
      decider_(decider ? std::move(decider) : std::make_shared<MajorityVotePlanDecider>()),
      onStep_(std::move(onStep)) {}

ActionPlanning::Plan DeliberatingPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                               const std::vector<WindowInfo>& context, std::stop_token stop) {
    return plan(goal, observation, context, std::nullopt, std::move(stop));
}

ActionPlanning::Plan DeliberatingPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                               const std::vector<WindowInfo>& context,
                                               const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) {
    // With a single sample there is nothing to decide: the wrapped planner's plan or failure is
    // returned as it is, and the decider is not called.
    if (samples_ == 1) return base_->plan(goal, observation, context, outcome, stop);

    const auto report = [this](const DeliberationStep& step) {
        if (onStep_) onStep_(step);
    };
    std::vector<std::vector<AgentAction>> proposals;
    std::optional<PlanFailure> lastFailure;
    for (std::int64_t i = 0; i < samples_; ++i) {
        // A cancelled task asks no further sample, whatever the wrapped planner does with the token.
        if (stop.stop_requested()) return std::unexpected(PlanFailure::cancelled());
        auto sample = base_->plan(goal, observation, context, outcome, stop);
        if (sample) {
            // The preview has to be taken before the next line moves the plan away. An empty plan
            // counts as a successful sample and is reported as "(none)".
            report(DeliberationStep::proposed(i, deliberationPreview(*sample)));
            proposals.push_back(std::move(*sample));
        } else if (sample.error().kind == PlanFailure::Kind::cancelled) {
            // Cancellation drops the proposals gathered so far instead of deciding among fewer
            // samples.
            return std::unexpected(PlanFailure::cancelled());
        } else {
            lastFailure = std::move(sample.error());
            report(DeliberationStep::proposed(i, "(sample failed)"));
        }
    }
    // From here the decider has at least one proposal. If the second of three samples fails, it
    // chooses between two, and the final report carries 2 as its count.
    if (proposals.empty())
        return std::unexpected(lastFailure.value_or(PlanFailure::fromPlanning(PlanningError::modelUnavailable())));
    auto chosen = decider_->decide(proposals);
    report(DeliberationStep::decided(deliberationPreview(chosen), static_cast<std::int64_t>(proposals.size())));
    return chosen;
}

void DeliberatingPlanner::idleSweep(const ModelLifecyclePolicy& policy, WallTime now) { base_->idleSweep(policy, now); }

void DeliberatingPlanner::beginGoal(const std::string& goal) { base_->beginGoal(goal); }

void DeliberatingPlanner::endGoal() { base_->endGoal(); }

}  // namespace quorlane
