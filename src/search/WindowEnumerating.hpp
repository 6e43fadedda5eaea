#pragma once

#include <vector>

#include "windows/WindowInfo.hpp"

namespace quorlane {

// Lists the windows the window server knows now, front to back, one value per window.
class WindowEnumerating {
public:
    virtual ~WindowEnumerating() = default;
    // Never fails: an empty list when the window list cannot be obtained.
    virtual std::vector<WindowInfo> windows() = 0;
};

}  // namespace quorlane
