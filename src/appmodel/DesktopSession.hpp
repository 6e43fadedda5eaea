#pragma once

#include <string_view>

namespace quorlane {

// True when the session is a Wayland one (XDG_SESSION_TYPE "wayland", or a WAYLAND_DISPLAY is
// set). There the X root window holds only X clients, so a capture of it is no screen capture.
bool isWaylandSession(std::string_view sessionType, std::string_view waylandDisplay);

}  // namespace quorlane
