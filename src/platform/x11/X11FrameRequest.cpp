/*
 * Turns a wanted outer window frame into the whole-pixel numbers sent to the X server, refusing
 * frames it cannot carry.
 */
#include "platform/x11/X11FrameRequest.hpp"

#include <algorithm>
#include <cmath>

namespace quorlane {

std::optional<X11FrameRequest> X11FrameRequest::make(const Rect& frame, const X11FrameExtents& extents) {
    const double values[] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    // Has to come first: NaN compares false with everything, so the size limits below would let it
    // through.
    for (const double value : values)
        if (!std::isfinite(value)) return std::nullopt;
    const auto coordinate = [](double value) { return value >= minimumCoordinate && value <= maximumCoordinate; };
    if (!coordinate(frame.origin.x) || !coordinate(frame.origin.y)) return std::nullopt;
    if (frame.size.width < 0 || frame.size.height < 0 || frame.size.width > maximumSize ||
        frame.size.height > maximumSize)
        return std::nullopt;
    X11FrameRequest request;
    request.x = std::lround(frame.origin.x);
    request.y = std::lround(frame.origin.y);
    // With 4 pixels of border on each side, 800 becomes 792; a width of 5 would become -3 and is
    // raised to 1.
    request.width = std::max(1L, std::lround(frame.size.width) - extents.left - extents.right);
    request.height = std::max(1L, std::lround(frame.size.height) - extents.top - extents.bottom);
    return request;
}

}  // namespace quorlane
