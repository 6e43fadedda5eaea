#pragma once

#include <expected>
#include <string_view>

#include "agent/PlanningError.hpp"
#include "inference/ComputerToolInput.hpp"

namespace quorlane {

// Reads the one JSON action of a planner's free-text reply: the reply's first top-level JSON
// object, code fences and prose around it ignored. Later objects are ignored too.
namespace JSONActionExtractor {

[[nodiscard]] std::expected<ComputerToolInput, PlanningError> parse(std::string_view reply);

// The text as error messages quote it: line feeds as "⏎", trimmed, at most 160 characters
// then "…".
std::string snippet(std::string_view text);

}  // namespace JSONActionExtractor

}  // namespace quorlane
