#pragma once

#include "windows/WindowInfo.hpp"

namespace quorlane {

// Brings a window to the front.
class WindowFocusing {
public:
    virtual ~WindowFocusing() = default;
    // Blocks until done; answers whether the window came to the front.
    virtual bool raise(const WindowInfo& window) = 0;
};

}  // namespace quorlane
