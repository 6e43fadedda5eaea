/*
 * Repairs window manager settings field by field, replacing or clamping bad values instead of
 * rejecting the whole set.
 */
#include "windows/WindowManagerSettings.hpp"

#include <algorithm>
#include <cmath>

namespace quorlane {

namespace {

double clampedDimension(double side) {
    // NaN must be caught first: its comparisons are all false, so std::clamp would hand it back.
    // Infinities clamp normally, to 40 or 4000.
    if (std::isnan(side)) return WindowManagerSettings::minimumAllowedWindowDimension;
    return std::clamp(side, WindowManagerSettings::minimumAllowedWindowDimension,
                      WindowManagerSettings::maximumAllowedWindowDimension);
}

}  // namespace

const WindowManagerSettings& WindowManagerSettings::defaultValue() {
    static const WindowManagerSettings value;
    return value;
}

Chord WindowManagerSettings::validatedChord(Chord chord, Chord fallback) {
    return chord.modifiers.kindsOnly().isEmpty() ? fallback : chord;
}

Size WindowManagerSettings::validatedMinimumWindowSize(Size size) {
    return {clampedDimension(size.width), clampedDimension(size.height)};
}

WindowManagerSettings WindowManagerSettings::validated() const {
    // Starting from a copy carries the enabled flags and the resize anchor over unchanged.
    WindowManagerSettings out = *this;
    out.moveChord = validatedChord(moveChord, defaultMoveChord);
    out.resizeChord = validatedChord(resizeChord, defaultResizeChord);
    out.snap = snap.validated();
    out.minimumWindowSize = validatedMinimumWindowSize(minimumWindowSize);
    return out;
}

}  // namespace quorlane
