#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "windows/WindowControlling.hpp"

namespace quorlane {

// The window manager's access to other programs' windows on X11, through the window manager
// (EWMH) on a connection of its own. A window's frame is its outer frame: the client area grown
// by _NET_FRAME_EXTENTS. Writes go to the window manager as _NET_MOVERESIZE_WINDOW with
// north-west gravity (the outer frame's origin, the client's size), or as a plain configure
// request where the window manager lacks it; a frame that is not finite or lies outside the
// protocol's 16-bit range is never sent (rejected). The first write of a gesture takes a
// maximised or full-screen window out of that state; until the window manager has published
// both the new state and the new _NET_FRAME_EXTENTS, writes set the size too. A verified write
// waits for the window's ConfigureNotify and reads the frame back. No write waits longer than
// the write budget (one display refresh), so a slow or hung window manager never holds the
// engine: a confirmation that comes later is checked in the background (0.5 s after the write)
// and logged. A window that is destroyed or withdrawn during a gesture rejects every later write.
//
// Used from the window manager's queue; the connection opens on first use and again after the
// server went away.
class X11WindowController final : public WindowControlling {
public:
    static constexpr double verificationTimeoutSeconds = 0.5;
    static constexpr double verificationTolerance = 1.0;

    // `displayName` empty: $DISPLAY.
    // One refresh of a 60 Hz display.
    static constexpr std::chrono::nanoseconds defaultWriteBudget{16'666'667};

    explicit X11WindowController(std::string displayName = {},
                                 std::chrono::nanoseconds writeBudget = defaultWriteBudget);
    ~X11WindowController() override;

    std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) override;

    struct Shared;

private:
    const std::string displayName_;
    const std::chrono::nanoseconds writeBudget_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorlane
