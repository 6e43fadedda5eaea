#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/OutcomeFeedback.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// The fixed texts with which the agent instructs its planner model.
namespace AgentPlannerPrompt {

// The single-next-action JSON prompt; also the planner configuration's default system prompt.
extern const std::string_view system;
// One line that asks again for one JSON action.
extern const std::string_view contractReminder;
// The whole-plan-as-tool-calls prompt, ending with the done tool.
extern const std::string_view toolFirstSystem;
extern const std::string_view toolCallReminder;

// "Goal: …", the first 12 candidate windows ("- app — title"), then the reminder.
std::string user(const std::string& goal, const std::vector<WindowInfo>& windows);
std::string toolFirstUser(const std::string& goal, const std::vector<WindowInfo>& windows);
// What became of the previous action; empty without one.
std::string outcomeLine(const std::optional<OutcomeFeedback>& outcome);

}  // namespace AgentPlannerPrompt

}  // namespace quorlane
