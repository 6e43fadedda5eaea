#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorlane {

struct AtspiObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using AtspiAccessiblePtr = std::unique_ptr<AtspiAccessible, AtspiObjectUnref>;

// Finds the element with the keyboard focus in the active window of the application with
// `processID` (every application's active window when it is unknown). Showing children are
// searched before hidden ones, so the focus is usually found long before the hidden tabs and
// menus are walked. `accepts` may pass a focused element by (the walk then goes on); the walk is
// bounded in nodes and time so a huge or hung application cannot hold the AT-SPI thread. Call on
// the AT-SPI thread only.
AtspiAccessiblePtr findAtspiFocus(std::optional<std::int32_t> processID, std::chrono::milliseconds timeLimit,
                                  const std::function<bool(AtspiAccessible*)>& accepts);

}  // namespace quorlane
