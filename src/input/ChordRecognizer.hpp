#pragma once

#include "input/Chord.hpp"
#include "input/Gesture.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// Says which window gesture the held modifiers ask for. Resize wins when both chords match.
struct ChordRecognizer {
    Chord moveChord;
    Chord resizeChord;
    bool moveEnabled = true;
    bool resizeEnabled = true;

    constexpr Gesture gesture(Modifier held) const {
        if (resizeEnabled && resizeChord.matches(held)) return Gesture::resize;
        if (moveEnabled && moveChord.matches(held)) return Gesture::move;
        return Gesture::none;
    }

    constexpr bool operator==(const ChordRecognizer&) const = default;
};

}  // namespace quorlane
