#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/ScreenInventoryItem.hpp"
#include "agent/ScreenInventorySnapshot.hpp"

namespace quorlane {

// Reads an item number from spoken or typed text: "item 3", "number three", "the third box",
// a bare "7" or "seventh".
namespace ScreenInventoryAddressing {

// The item number the text names, or none. The text is split into runs of letters, marks and
// digits, folded for case and diacritics. One token is read as a number on its own; several
// need one of "item", "number", "box", "target", "control", and then the first token that
// reads as a number wins ("item twenty one" is 20: words are not added up). A token is a number
// as a positive decimal (an ordinal ending cut off: "3rd", "21st") or as one of the words
// "one" to "twenty" and "first" to "twentieth".
std::optional<std::int64_t> parseItemNumber(std::string_view text);

// The snapshot's item that the text names, when its number lies within the inventory.
std::optional<ScreenInventoryItem> resolve(std::string_view text, const ScreenInventorySnapshot& snapshot);

}  // namespace ScreenInventoryAddressing

}  // namespace quorlane
