#pragma once

#include "inference/ModelAdapter.hpp"

namespace quorlane {

// Plans with a model that calls functions: every computer action is offered as a tool, and the
// reply's tool calls become the plan, up to and including the first `done`. A turn without tool
// calls is read as the JSON planner reads it.
class NativeToolPlannerAdapter final : public ModelAdapter {
public:
    // "planner.native-tools", "Native Tool Planner", planner, [plan, act], stateless, native tools.
    static const ModelAdapterSpec& adapterSpec();

    const ModelAdapterSpec& spec() const override { return adapterSpec(); }
    // The tool-calling instructions, followed by the settings' prompt when that is the user's own
    // (neither empty nor the single-action default); every computer tool. Agent observations only.
    [[nodiscard]] std::expected<WireRequest, InferenceFailure> assemblePrompt(const InferenceObservation& observation,
                                                                const ResolvedSettings& settings) const override;
    // A call that does not decode fails the whole turn; calls after `done` are not read.
    [[nodiscard]] std::expected<ModelOutput, InferenceFailure> parse(const WireResponse& response,
                                                       const ParseContext& context) const override;
};

}  // namespace quorlane
