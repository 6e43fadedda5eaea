/*
 * Plans through the server's native tool calls. assemblePrompt offers the agent's tool specs
 * together with tool-first instructions. parse decodes the returned calls in order into a list of
 * actions; a reply without calls is read as JSON text by the JSON planner's actionFromText
 * instead.
 */
#include "inference/adapters/NativeToolPlannerAdapter.hpp"

#include "agent/AgentPlannerPrompt.hpp"
#include "base/Log.hpp"
#include "inference/AgentToolSpecs.hpp"
#include "inference/ComputerUseToolDecoder.hpp"
#include "inference/adapters/JSONToolPlannerAdapter.hpp"

namespace quorlane {

const ModelAdapterSpec& NativeToolPlannerAdapter::adapterSpec() {
    static const ModelAdapterSpec spec{"planner.native-tools", "Native Tool Planner", ModelModality::planner,
                                       CapabilitySet::plan | CapabilitySet::act, false, true};
    return spec;
}

std::expected<WireRequest, InferenceFailure> NativeToolPlannerAdapter::assemblePrompt(
    const InferenceObservation& observation, const ResolvedSettings& settings) const {
    const auto* agent = observation.asAgent();
    if (!agent) return std::unexpected(AdapterError::wrongObservation);
    WireRequest request;
    // Someone who kept the single-action default gets the tool-calling instructions instead.
    request.systemPrompt = std::string(AgentPlannerPrompt::toolFirstSystem);
    // Extra settings text is appended after a blank line. The comparison is exact, so a default
    // prompt with even one character changed counts as custom text and is added.
    if (!settings.systemPrompt.empty() && settings.systemPrompt != AgentPlannerPrompt::system)
        request.systemPrompt += "\n\n" + settings.systemPrompt;
    request.userText =
        AgentPlannerPrompt::outcomeLine(agent->outcome) + AgentPlannerPrompt::toolFirstUser(agent->goal, agent->context);
    request.image = agent->observation.imageData;
    request.maxTokens = settings.maxTokens;
    request.toolSpecs = AgentToolSpecs::all();
    request.outcome = agent->outcome;
    return request;
}

std::expected<ModelOutput, InferenceFailure> NativeToolPlannerAdapter::parse(const WireResponse& response,
                                                                             const ParseContext& context) const {
    const auto mapping = context.mapping();
    // Checked before the reply is looked at, so a missing mapping is the error reported even when
    // the reply is unusable too.
    if (!mapping) return std::unexpected(AdapterError::missingMapping);
    // An absent list and an empty one both lead to the text fallback.
    if (!response.toolCalls || response.toolCalls->empty()) {
        Log::agent().info("native planner: no tool call this turn — falling back to rawText JSON parse");
        auto action = JSONToolPlannerAdapter::actionFromText(response.rawText, context);
        if (!action) return std::unexpected(std::move(action.error()));
        return ModelOutput::actions({std::move(*action)});
    }
    std::vector<AgentAction> actions;
    for (const auto& call : *response.toolCalls) {
        auto action = ComputerUseToolDecoder::decode(call, *mapping);
        // One call that does not decode fails the whole reply, and the actions decoded before it
        // are dropped with it.
        if (!action) return std::unexpected(std::move(action.error()));
        // Read before the action is moved into the list.
        const bool done = action->kind() == AgentAction::Kind::done;
        actions.push_back(std::move(*action));
        // Calls after a done are not even decoded, so they cannot fail the reply: click, done,
        // click gives two actions.
        if (done) break;
    }
    return ModelOutput::actions(std::move(actions));
}

}  // namespace quorlane
