#pragma once

#include "inference/ModelAdapter.hpp"

namespace quorlane {

// Plans with a model that answers exactly one action as a strict JSON object in its reply text,
// in the agent's computer-use vocabulary.
class JSONToolPlannerAdapter final : public ModelAdapter {
public:
    // "planner.json", "JSON Tool Planner", planner, [plan, act], stateless, no native tools.
    static const ModelAdapterSpec& adapterSpec();

    const ModelAdapterSpec& spec() const override { return adapterSpec(); }
    // The settings' system prompt as it is (empty stays empty); the outcome line, then the goal
    // and the candidate windows; the screenshot. Serves agent observations only.
    [[nodiscard]]
    std::expected<WireRequest, InferenceFailure> assemblePrompt(const InferenceObservation& observation,
                                                                const ResolvedSettings& settings) const override;
    // The reply's first JSON object as one action with a desktop point. Tool calls are ignored.
    [[nodiscard]]
    std::expected<ModelOutput, InferenceFailure> parse(const WireResponse& response,
                                                       const ParseContext& context) const override;

    // The one action of a reply text, decoded through the context's mapping; shared with the
    // native-tools adapter's fallback.
    [[nodiscard]]
    static std::expected<AgentAction, InferenceFailure> actionFromText(const std::string& text,
                                                                       const ParseContext& context);
};

}  // namespace quorlane
