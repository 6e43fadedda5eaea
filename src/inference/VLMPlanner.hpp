#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ActionPlanning.hpp"
#include "base/Clock.hpp"
#include "inference/ConversationToken.hpp"
#include "inference/InferenceFailure.hpp"
#include "inference/InferenceOrchestrator.hpp"
#include "inference/ModelAdapter.hpp"
#include "inference/ResolvedSettings.hpp"
#include "models/ModelCoordinateSpace.hpp"

namespace quorlane {

// The agent's planner over a vision-language model: each plan request is one adapter turn
// through the orchestrator, with the screenshot, the goal, the candidate windows and what became
// of the previous step. The adapter decides what the request looks like and how the reply becomes
// actions. A conversational planner keeps one transport-side conversation per goal; otherwise
// turns are independent. No retries, no history of its own, nothing logged.
class VLMPlanner final : public ActionPlanning {
public:
    // Nothing is checked: the values come from a validated planner configuration.
    VLMPlanner(std::shared_ptr<InferenceTransport> transport, std::shared_ptr<const ModelAdapter> adapter,
               ModelCoordinateSpace space, std::int64_t maxTokens, std::string systemPrompt, bool conversational,
               std::shared_ptr<Clock> clock = Clock::system());

    [[nodiscard]]
    Plan plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
              std::stop_token stop) override;
    // A reply the adapter reads as text or regions plans nothing; a failure of the turn comes
    // back as the planner's error, the task's stop as a cancellation.
    [[nodiscard]]
    Plan plan(const std::string& goal, const AgentObservation& observation, const std::vector<WindowInfo>& context,
              const std::optional<OutcomeFeedback>& outcome, std::stop_token stop) override;
    void idleSweep(const ModelLifecyclePolicy& policy, WallTime now) override;
    // Opens the goal's conversation when conversational; a token left open by a goal that never
    // ended is replaced without being closed.
    void beginGoal(const std::string& goal) override;
    void endGoal() override;

    // The settings of every request: the planner's prompt, token limit, coordinate space, one
    // image, capabilities plan and act.
    ResolvedSettings settings() const;
    std::optional<ConversationToken> conversation() const;

    // How a failed turn reaches the agent loop: planning errors as they are, a stopped request
    // as a cancellation, anything else by its description.
    static PlanFailure planFailure(const InferenceFailure& failure);

private:
    const std::shared_ptr<const ModelAdapter> adapter_;
    const InferenceOrchestrator orchestrator_;
    const ModelCoordinateSpace space_;
    const std::int64_t maxTokens_;
    const std::string systemPrompt_;
    const bool conversational_;
    mutable std::mutex mutex_;
    std::optional<ConversationToken> conversation_;  // guarded by mutex_
};

}  // namespace quorlane
