#pragma once

#include <optional>

#include "platform/x11/TypingKeymap.hpp"

typedef struct _XDisplay Display;

namespace quorlane {

// Reads the core keyboard's current XKB map and state from the server (never from Xlib's cache,
// which lags behind a layout switch until events are read).
std::optional<TypingKeymap> readTypingKeymap(Display* display);

}  // namespace quorlane
