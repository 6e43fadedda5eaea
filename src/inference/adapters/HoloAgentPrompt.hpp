#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "windows/WindowInfo.hpp"

namespace quorlane {

// The texts with which the Holo GUI-agent models are asked for their next step.
namespace HoloAgentPrompt {

// Eleven lines: the tool set, the 0–1000 coordinates and the one-JSON-object reply format.
extern const std::string_view system;

// "Task: …", the first 12 candidate windows, the prior steps when there are any, then the
// request for one JSON step.
std::string user(const std::string& goal, const std::vector<WindowInfo>& windows,
                 const std::vector<std::string>& history);

}  // namespace HoloAgentPrompt

}  // namespace quorlane
