#pragma once

#include "geometry/Size.hpp"
#include "input/Chord.hpp"
#include "input/ChordRecognizer.hpp"
#include "input/Modifier.hpp"
#include "windows/Anchor.hpp"
#include "windows/SnapConfiguration.hpp"

namespace quorlane {

// The part of the configuration the window manager reads; the coordinator cuts it from the
// configuration root. The one home of these fields' defaults and rules: the configuration root
// takes them from here.
struct WindowManagerSettings {
    static constexpr double minimumAllowedWindowDimension = 40;    // points
    static constexpr double maximumAllowedWindowDimension = 4000;  // points
    // Alt + Super and Ctrl + Super: X11 never reports Fn, so chords with it could not be held.
    static constexpr Chord defaultMoveChord{Modifier::option | Modifier::command};
    static constexpr Chord defaultResizeChord{Modifier::control | Modifier::command};
    static constexpr Size defaultMinimumWindowSize{120, 80};

    bool moveEnabled = true;
    bool resizeEnabled = true;
    Chord moveChord = defaultMoveChord;
    Chord resizeChord = defaultResizeChord;
    Anchor resizeAnchor = Anchor::bottomRight;
    SnapConfiguration snap;
    // The smallest size a resize produces, in points.
    Size minimumWindowSize = defaultMinimumWindowSize;

    // A chord without any modifier kind becomes `fallback`.
    static Chord validatedChord(Chord chord, Chord fallback);
    // Each side clamped into 40...4000; not-a-number becomes 40.
    static Size validatedMinimumWindowSize(Size size);

    static const WindowManagerSettings& defaultValue();

    // A chord without a modifier kind becomes the default chord; the snap section is validated;
    // each side of the minimum size is clamped into 40...4000 (NaN becomes 40).
    WindowManagerSettings validated() const;
    bool isValid() const { return validated() == *this; }

    ChordRecognizer recognizer() const { return ChordRecognizer{moveChord, resizeChord, moveEnabled, resizeEnabled}; }

    bool operator==(const WindowManagerSettings&) const = default;
};

}  // namespace quorlane
