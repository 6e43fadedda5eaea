#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/accessibility/AtspiElement.hpp"

namespace quorlane {

// Finds the element with the keyboard focus in the active window of the application with
// `processID` (every application's active window when it is unknown). Showing children are
// searched before hidden ones, so the focus is usually found long before the hidden tabs and
// menus are walked. `accepts` may pass a focused element by (the walk then goes on). The walk
// ends at `timeLimit` whatever it is doing: every call it makes is bounded by the time left, so a
// huge or hung application costs no more than the limit. Call on the AT-SPI thread only.
std::optional<AtspiObjectRef> findAtspiFocus(AtspiBus& bus, std::optional<std::int32_t> processID,
                                             std::chrono::milliseconds timeLimit,
                                             const std::function<bool(const AtspiElement&, AtspiDeadline)>& accepts);

}  // namespace quorlane
