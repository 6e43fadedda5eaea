#pragma once

#include <cstdint>
#include <string>

#include "agent/ScreenInventorySnapshot.hpp"

namespace quorlane {

// The numbered items of an inventory as a block of planner prompt text: one line per item with
// its label and centre in desktop points, numbered as the panel, the overlay and spoken commands
// number them, so the model's answer and "click item 3" mean the same item. Pure.
namespace ScreenInventoryPromptContext {

// At most `maxItems` item lines (none below 1); the empty text when no line is written.
std::string format(const ScreenInventorySnapshot& snapshot, std::int64_t maxItems);
// "(x, y)" with each coordinate cut towards zero; a coordinate that is not a number reads 0 and
// one beyond the 64-bit range reads as that range's end.
std::string point(Point point);

}  // namespace ScreenInventoryPromptContext

}  // namespace quorlane
