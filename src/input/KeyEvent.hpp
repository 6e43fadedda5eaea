#pragma once

#include <optional>

#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// One observation of the keyboard for the hotkey state machine. A key is present only on a
// press; releases and modifier changes carry the modifiers alone.
struct KeyEvent {
    std::optional<KeyCode> key;
    Modifier modifiers;

    // What an interruption of the input stream looks like: a press of Escape, which cancels
    // whatever hotkey was active.
    static constexpr KeyEvent interruption() { return KeyEvent{KeyCode::escape, Modifier{}}; }

    bool operator==(const KeyEvent&) const = default;
};

}  // namespace quorlane
