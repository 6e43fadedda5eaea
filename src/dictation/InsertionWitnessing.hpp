#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Clock.hpp"
#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// What the desktop can tell about where typed text goes and which key presses the program's own
// insertions made: the paste keystroke reaches the event tap like a person's keys. Thread-safe;
// calls may block briefly.
class InsertionWitnessing {
public:
    // A window with what owns it, read at one moment. X hands a window id on to another process
    // once the window is gone, so only the process tells the two windows apart.
    struct FocusedWindow {
        std::uint64_t window = 0;
        std::optional<std::int32_t> process;  // none when the window does not say
        std::string application;              // its application identity; empty when unknown
    };

    virtual ~InsertionWitnessing() = default;

    // The window keystrokes go to now; none when unknown.
    virtual std::optional<std::uint64_t> focusedWindow() = 0;
    // The same window with its process and application; none when no window has the focus.
    virtual std::optional<FocusedWindow> focusedWindowWithOwner() = 0;
    // The text object that has the keyboard focus, named by the accessibility bus (two documents
    // of one window are two objects); none when the bus names none.
    virtual std::optional<std::string> focusedTextObject() = 0;
    // Whether a key press the event tap stamped `at` is one the program pressed itself and no
    // earlier press has claimed. A press is claimed once: true only for the first matching report,
    // and only a moment after the program's keystroke ended.
    virtual bool claimOwnKeyPress(KeyCode key, Modifier held, MonotonicTime at) = 0;
    // The person holds the dictation key down (or has let go): the program's own keystrokes would
    // release it under them and end their take, so they wait for the release.
    virtual void dictationKeyHeld(bool) {}
};

}  // namespace quorlane
