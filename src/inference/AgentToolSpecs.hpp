#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inference/WireToolSpec.hpp"

namespace quorlane {

// The computer tools offered to a planner model with native tool calling, as OpenAI-style
// function schemas: sixteen computer tools, then one per standard shortcut. One vocabulary with
// the tool-call decoder and the JSON-action prompt.
namespace AgentToolSpecs {

// The 27 tool names in order.
const std::vector<std::string>& actionNames();
// One spec per name, built afresh on each call.
std::vector<WireToolSpec> all();
// Compact JSON with sorted keys; a name outside the list gets its own name as description and
// no parameters.
std::string schema(std::string_view name);

}  // namespace AgentToolSpecs

}  // namespace quorlane
