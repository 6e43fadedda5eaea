/*
 * Plans one action per turn from plain reply text. assemblePrompt puts the goal, candidate
 * windows, last outcome and screenshot into a request without tool specs, which asks for a plain
 * completion. parse hands the reply text to actionFromText, which extracts the action's input,
 * decodes it through the context's mapping and returns a single action or the first error met.
 */
#include "inference/adapters/JSONToolPlannerAdapter.hpp"

#include "agent/AgentPlannerPrompt.hpp"
#include "inference/ComputerUseToolDecoder.hpp"
#include "inference/JSONActionExtractor.hpp"
#include "models/VLMModelCatalog.hpp"

namespace quorlane {

const ModelAdapterSpec& JSONToolPlannerAdapter::adapterSpec() {
    static const ModelAdapterSpec spec{std::string(VLMModelCatalog::jsonPlannerAdapterID), "JSON Tool Planner", ModelModality::planner,
                                       CapabilitySet::plan | CapabilitySet::act, false, false};
    return spec;
}

std::expected<WireRequest, InferenceFailure> JSONToolPlannerAdapter::assemblePrompt(
    const InferenceObservation& observation, const ResolvedSettings& settings) const {
    const auto* agent = observation.asAgent();
    if (!agent) return std::unexpected(AdapterError::wrongObservation);
    WireRequest request;
    request.systemPrompt = settings.systemPrompt;
    // The outcome of the previous step comes before the goal, so the model reads it first.
    request.userText = AgentPlannerPrompt::outcomeLine(agent->outcome) + AgentPlannerPrompt::user(agent->goal, agent->context);
    request.image = agent->observation.imageData;
    request.maxTokens = settings.maxTokens;
    request.outcome = agent->outcome;
    return request;
}

// Needs nothing from an adapter instance, so it can be static. Text that holds no usable action is
// reported before a missing mapping.
std::expected<AgentAction, InferenceFailure> JSONToolPlannerAdapter::actionFromText(const std::string& text,
                                                                                    const ParseContext& context) {
    auto input = JSONActionExtractor::parse(text);
    if (!input) return std::unexpected(std::move(input.error()));
    const auto mapping = context.mapping();
    // Required for every action, even one that has no point, because the decoder takes the mapping
    // by value or reference and not as an optional.
    if (!mapping) return std::unexpected(AdapterError::missingMapping);
    auto action = ComputerUseToolDecoder::decode(*input, *mapping);
    if (!action) return std::unexpected(std::move(action.error()));
    return std::move(*action);
}

std::expected<ModelOutput, InferenceFailure> JSONToolPlannerAdapter::parse(const WireResponse& response,
                                                                           const ParseContext& context) const {
    auto action = actionFromText(response.rawText, context);
    if (!action) return std::unexpected(std::move(action.error()));
    return ModelOutput::actions({std::move(*action)});
}

}  // namespace quorlane
