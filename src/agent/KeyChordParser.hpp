#pragma once

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/PlanningError.hpp"
#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// Reads a key chord as models write it ("cmd+s", "ctrl + Shift + T", "Return") into modifiers
// in the order written and one key, in the stored key-code numbering. Keys: the named keys
// (return, tab, space, delete, escape, arrows and their synonyms), letters and digits.
namespace KeyChordParser {

using Chord = std::pair<std::vector<Modifier>, KeyCode>;

[[nodiscard]] std::expected<Chord, PlanningError> parse(std::string_view chord);

}  // namespace KeyChordParser

}  // namespace quorlane
