#pragma once

#include <expected>

#include "agent/AgentAction.hpp"
#include "agent/CoordinateMapping.hpp"
#include "agent/PlanningError.hpp"
#include "inference/ComputerToolInput.hpp"
#include "inference/WireToolCall.hpp"

namespace quorlane {

// Turns a model's action, written as a JSON action or as a native tool call, into one agent
// action with its coordinates mapped from the model's image to the desktop.
namespace ComputerUseToolDecoder {

[[nodiscard]]
std::expected<AgentAction, PlanningError> decode(const ComputerToolInput& input, const CoordinateMapping& mapping);
// Arguments that are not a JSON object count as none; the call's name is the action.
[[nodiscard]]
std::expected<AgentAction, PlanningError> decode(const WireToolCall& call, const CoordinateMapping& mapping);

}  // namespace ComputerUseToolDecoder

}  // namespace quorlane
