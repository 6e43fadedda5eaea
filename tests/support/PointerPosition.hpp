#pragma once

#include "geometry/Point.hpp"

#include <X11/Xlib.h>

namespace quorlane::test {

// Where the pointer is on the display's default screen, in root coordinates.
inline Point pointerPosition(Display* display) {
    Window root = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
    return Point{double(x), double(y)};
}

}  // namespace quorlane::test
