#pragma once

#include <optional>

#include "geometry/Rect.hpp"

namespace quorlane {

// The decoration a window manager draws around a client: _NET_FRAME_EXTENTS.
struct X11FrameExtents {
    long left = 0;
    long right = 0;
    long top = 0;
    long bottom = 0;
};

// What a frame write sends for an outer frame: the frame's origin and the client's size (the
// frame less the decoration, at least 1 × 1), in whole pixels.
struct X11FrameRequest {
    long x = 0;
    long y = 0;
    long width = 1;
    long height = 1;

    // The X protocol carries positions as 16-bit signed and sizes as 16-bit unsigned values,
    // which window managers keep in 16-bit signed fields.
    static constexpr double minimumCoordinate = -32768;
    static constexpr double maximumCoordinate = 32767;
    static constexpr double maximumSize = 32767;

    // None for a frame that is not finite or lies outside what the protocol carries: such a
    // frame is never written.
    static std::optional<X11FrameRequest> make(const Rect& frame, const X11FrameExtents& extents);

    constexpr bool operator==(const X11FrameRequest&) const = default;
};

}  // namespace quorlane
