#include "windows/WindowManagerSettings.hpp"

#include <algorithm>
#include <cmath>

namespace quorlane {

namespace {

double clampedDimension(double side) {
    if (std::isnan(side)) return WindowManagerSettings::minimumAllowedWindowDimension;
    return std::clamp(side, WindowManagerSettings::minimumAllowedWindowDimension,
                      WindowManagerSettings::maximumAllowedWindowDimension);
}

}  // namespace

const WindowManagerSettings& WindowManagerSettings::defaultValue() {
    static const WindowManagerSettings value;
    return value;
}

WindowManagerSettings WindowManagerSettings::validated() const {
    WindowManagerSettings out = *this;
    if (out.moveChord.modifiers.kindsOnly().isEmpty()) out.moveChord = defaultValue().moveChord;
    if (out.resizeChord.modifiers.kindsOnly().isEmpty()) out.resizeChord = defaultValue().resizeChord;
    out.snap = snap.validated();
    out.minimumWindowSize = {clampedDimension(minimumWindowSize.width), clampedDimension(minimumWindowSize.height)};
    return out;
}

}  // namespace quorlane
