/*
 * Plans the next agent actions by running one adapter turn through the orchestrator and turning
 * its result into an action list or a PlanFailure. beginGoal and endGoal bracket the turns of a
 * goal: the first stores a conversation token, plan hands a copy of it to each turn, and the
 * second takes it out and closes it. The token is the one piece of planner state replaced after
 * construction; mutex_ guards it, and the transport is called outside that lock.
 */
#include "inference/VLMPlanner.hpp"

#include "agent/AgentPlannerPrompt.hpp"

namespace quorlane {

VLMPlanner::VLMPlanner(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
                       ModelCoordinateSpace space, std::int64_t maxTokens, std::string systemPrompt, bool conversational,
                       std::shared_ptr<Clock> clock)
    : adapter_(std::move(adapter)),
      orchestrator_(std::move(transport), std::move(clock)),
      space_(space),
      maxTokens_(maxTokens),
      systemPrompt_(std::move(systemPrompt)),
      conversational_(conversational) {}

ResolvedSettings VLMPlanner::settings() const {
    const CapabilitySet planAndAct = CapabilitySet::plan | CapabilitySet::act;
    const ResolvedSettings modelDefaults{std::string(AgentPlannerPrompt::system), maxTokens_, std::nullopt, 1,
                                         std::nullopt, planAndAct, std::nullopt};
    SettingsOverride planner;
    // The layer sets the prompt unconditionally, so systemPrompt_ replaces the AgentPlannerPrompt
    // default even when it is empty.
    planner.systemPrompt = systemPrompt_;
    planner.maxTokens = maxTokens_;
    planner.coordinateSpace = space_;
    planner.allowedCapabilities = planAndAct;
    return resolve({planner}, modelDefaults);
}

std::optional<ConversationToken> VLMPlanner::conversation() const {
    std::lock_guard lock(mutex_);
    return conversation_;
}

PlanFailure VLMPlanner::planFailure(const InferenceFailure& failure) {
    // Cancellation is tested first so that a stopped request is not reported to the agent loop as
    // an ordinary error.
    if (failure.isCancellation()) return PlanFailure::cancelled();
    if (const auto* planning = failure.as<PlanningError>()) return PlanFailure::fromPlanning(*planning);
    return PlanFailure::other(failure.description());
}

ActionPlanning::Plan VLMPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                      const std::vector<WindowInfo>& context, std::stop_token stop) {
    return plan(goal, observation, context, std::nullopt, std::move(stop));
}

ActionPlanning::Plan VLMPlanner::plan(const std::string& goal, const AgentObservation& observation,
                                      const std::vector<WindowInfo>& context,
                                      const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) {
    // Tested before the adapter, so a task already stopped reports a cancellation even when there
    // is no adapter.
    if (stop.stop_requested()) return std::unexpected(PlanFailure::cancelled());
    if (!adapter_) return std::unexpected(PlanFailure::fromPlanning(PlanningError::modelUnavailable()));
    // The reply is read in the planner's coordinate space over the same capture that goes into the
    // prompt. The observation has to be set here, or mapping() would give the adapter none.
    const ParseContext parseContext{space_, observation};
    const auto result =
        orchestrator_.run(*adapter_, InferenceObservation::agent(goal, observation, context, outcome), settings(),
                          parseContext, TurnState::empty(), CapabilitySet::plan, conversation(), stop);
    // A stopped task never gets a plan, even one that arrived as it stopped.
    if (stop.stop_requested()) return std::unexpected(PlanFailure::cancelled());
    if (!result) return std::unexpected(planFailure(result.error()));
    const ModelOutput& output = result->output;
    if (const auto* actions = output.asActions()) return *actions;
    if (const auto* mixed = output.asMixed()) return mixed->actions;
    // An empty list is a success value: the caller gets a plan without steps, not a failure.
    return std::vector<AgentAction>{};
}

void VLMPlanner::idleSweep(const ModelLifecyclePolicy& policy, WallTime now) {
    if (const auto& transport = orchestrator_.transport()) transport->idleSweep(policy, now);
}

void VLMPlanner::beginGoal(const std::string&) {
    std::optional<ConversationToken> token;
    // Opened before the lock is taken, so conversation() does not wait for the transport. Without
    // a transport, or when not conversational, the token stays nullopt and the assignment below
    // clears an earlier one.
    if (conversational_ && orchestrator_.transport()) token = orchestrator_.transport()->openConversation(maxTokens_);
    std::lock_guard lock(mutex_);
    conversation_ = std::move(token);
}

void VLMPlanner::endGoal() {
    std::optional<ConversationToken> token;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock takes the token out in one step, so two calls at once cannot
        // both close it, and later turns run without a conversation.
        token.swap(conversation_);
    }
    if (token && orchestrator_.transport()) orchestrator_.transport()->closeConversation(*token);
}

}  // namespace quorlane
