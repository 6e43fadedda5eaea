#pragma once

#include <optional>
#include <vector>

#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"

class QWidget;

namespace quorlane {

// Which screen a floating panel about to be shown belongs on, and that screen's usable area
// (without panels and docks), in desktop coordinates (origin top left, y down). Panels hand the
// area to SurfaceFramePlacement. Main thread only.
namespace AppSurfacePlacement {

struct Intent {
    enum class Kind {
        window,         // on the screen of `widget` (the application's active window, may be absent)
        visibleWindow,  // on the screen of this panel while it is visible
        pointer,        // on the screen under the pointer
    };
    Kind kind = Kind::pointer;
    const QWidget* widget = nullptr;

    static Intent window(const QWidget* w) { return {Kind::window, w}; }
    static Intent visibleWindow(const QWidget* w) { return {Kind::visibleWindow, w}; }
    static Intent pointer() { return {Kind::pointer, nullptr}; }
};

// Used when the desktop reports no screen at all.
inline constexpr Rect fallbackArea{{0, 0}, {1440, 900}};

// The usable area of the screen resolved for the intent.
Rect visibleFrame(const Intent& intent);

// The same decision over plain values, so it can be checked without screens.
struct Screen {
    Rect frame;
    Rect visibleFrame;
};
struct Subject {
    enum class Kind { window, visibleWindow, pointer };
    Kind kind = Kind::pointer;
    bool present = false;                    // window: a widget was given
    bool visible = false;                    // visibleWindow: the panel is shown
    std::optional<std::size_t> screenIndex;  // the screen the platform puts the widget on
    Rect frame;                              // the widget's frame (for its centre)
};
// `primary` is the main screen's index, when there is one.
Rect visibleFrame(const Subject& subject, const std::vector<Screen>& screens, std::optional<std::size_t> primary,
                  Point pointer);

}  // namespace AppSurfacePlacement

}  // namespace quorlane
