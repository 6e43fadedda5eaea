#pragma once

#include <string_view>

namespace quorlane {

// The fixed texts with which the agent instructs its planner model.
namespace AgentPlannerPrompt {

// The single-next-action JSON prompt; also the planner configuration's default system prompt.
extern const std::string_view system;

}  // namespace AgentPlannerPrompt

}  // namespace quorlane
