#pragma once

namespace quorlane::X11Probe {

// Each call opens its own connection to $DISPLAY and closes it again; false without a display or
// when the server goes away meanwhile.
// XInput2 (2.0 or later) and XTest are both offered.
bool inputExtensionsPresent();
// A 1×1 image of the root window can be read.
bool rootWindowCaptures();

}  // namespace quorlane::X11Probe
