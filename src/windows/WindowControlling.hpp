#pragma once

#include <memory>

#include "geometry/Point.hpp"
#include "windows/WindowCommitting.hpp"

namespace quorlane {

// Finds the window a gesture acts on. Called on the window manager's queue only.
class WindowControlling {
public:
    virtual ~WindowControlling() = default;
    // The top-level window under the point (global top-left-origin points), or none: over the
    // desktop, over a panel, or when the window's frame cannot be read.
    virtual std::shared_ptr<WindowCommitting> windowUnderCursor(Point point) = 0;
};

}  // namespace quorlane
