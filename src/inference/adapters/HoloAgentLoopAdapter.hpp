#pragma once

#include <string_view>

#include "inference/ModelAdapter.hpp"

namespace quorlane {

// Plans with the Holo GUI-agent models, which answer one step at a time: a JSON object with an
// optional note and thought and one tool call (click, write, scroll, answer; drag and wait are
// taken too) at integer coordinates 0–1000 over the screenshot. Each step becomes one action,
// and its note, thought and target go into the turn state's history.
class HoloAgentLoopAdapter final : public ModelAdapter {
public:
    // "holo-agent", "Holo 3.1 GUI Agent", planner, [plan, act], stateful, no native tools.
    static const ModelAdapterSpec& adapterSpec();
    // What whoever configures the planner passes as this model's system prompt; the adapter
    // itself sends the settings' prompt.
    static const std::string_view defaultSystemPrompt;

    const ModelAdapterSpec& spec() const override { return adapterSpec(); }
    // The outcome line, then the task and the candidate windows; never the history. Agent
    // observations only.
    [[nodiscard]] std::expected<WireRequest, InferenceFailure> assemblePrompt(const InferenceObservation& observation,
                                                                const ResolvedSettings& settings) const override;
    // The reply's first JSON object as a step: one action, with the step's text as a description
    // (confidence 0.8). A scroll amount is kept within 1...50, as the tool decoder keeps it.
    [[nodiscard]] std::expected<ModelOutput, InferenceFailure> parse(const WireResponse& response,
                                                       const ParseContext& context) const override;
    // A step with a text adds it to the history; anything else keeps the state.
    TurnState threadState(const TurnState& previous, const ModelOutput& output) const override;
};

}  // namespace quorlane
