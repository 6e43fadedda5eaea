#pragma once

#include <string>

namespace quorlane {

// Whether a compositing manager runs on the X server's default screen (someone owns the
// selection _NET_WM_CM_S<screen>): only then do translucent windows show as translucent.
// Keeps one connection for the process; safe from any thread. False without an X server.
bool x11CompositingManagerRunning(const std::string& displayName = {});

}  // namespace quorlane
