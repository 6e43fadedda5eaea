#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/geometry/Rect.hpp"

namespace quorlane {

// One window as the window list reports it.
struct WindowInfo {
    std::uint32_t windowID = 0;
    std::int32_t pid = 0;
    // The application identity (desktop-entry id or WM_CLASS); none when it cannot be told.
    std::optional<std::string> bundleID;
    std::string appName;
    // None when the window has no title.
    std::optional<std::string> title;
    // Global desktop points, origin at the top-left of the main display.
    Rect frame;
    bool isOnScreen = false;
    bool isMinimized = false;

    std::uint32_t id() const { return windowID; }
    bool isCapturable() const { return isOnScreen && !isMinimized; }

    bool operator==(const WindowInfo& other) const {
        return windowID == other.windowID && pid == other.pid && bundleID == other.bundleID &&
               appName == other.appName && title == other.title &&
               frame.standardized() == other.frame.standardized() && isOnScreen == other.isOnScreen &&
               isMinimized == other.isMinimized;
    }
};

}  // namespace quorlane
