#pragma once

#include "geometry/Size.hpp"
#include "input/Chord.hpp"
#include "input/ChordRecognizer.hpp"
#include "input/Modifier.hpp"
#include "windows/Anchor.hpp"
#include "windows/SnapConfiguration.hpp"

namespace quorlane {

// The part of the configuration the window manager reads; the coordinator cuts it from the
// configuration root.
struct WindowManagerSettings {
    static constexpr double minimumAllowedWindowDimension = 40;
    static constexpr double maximumAllowedWindowDimension = 4000;

    bool moveEnabled = true;
    bool resizeEnabled = true;
    // Alt + Super and Ctrl + Super: X11 never reports Fn, so chords with it could not be held.
    Chord moveChord{Modifier::option | Modifier::command};
    Chord resizeChord{Modifier::control | Modifier::command};
    Anchor resizeAnchor = Anchor::bottomRight;
    SnapConfiguration snap;
    // The smallest size a resize produces, in points.
    Size minimumWindowSize{120, 80};

    static const WindowManagerSettings& defaultValue();

    // A chord without a modifier kind becomes the default chord; the snap section is validated;
    // each side of the minimum size is clamped into 40...4000 (NaN becomes 40).
    WindowManagerSettings validated() const;
    bool isValid() const { return validated() == *this; }

    ChordRecognizer recognizer() const { return ChordRecognizer{moveChord, resizeChord, moveEnabled, resizeEnabled}; }

    bool operator==(const WindowManagerSettings&) const = default;
};

}  // namespace quorlane
