#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "base/Clock.hpp"
#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// The key presses of the program's latest keystroke (a paste shortcut's one press, or every press
// of a typed text), until the event tap's copies of them claim them. A copy comes a moment after
// its press was sent, in the order sent, never before the press and never long after: a press the
// tap has not reported `claimWindow` after its keystroke ended was missed and expires, so that a
// person's own press of the same keys later counts as the person's. Pure; its owner locks it.
class OwnKeyPresses {
public:
    static constexpr std::chrono::milliseconds claimWindow{1000};

    // A keystroke is about to press `key` with the modifiers `held`; it replaces the presses of
    // keystrokes that are over.
    void pressing(KeyCode key, Modifier held, MonotonicTime at);
    // The keystroke running now is about to press one more key (a typed text's next character);
    // a keystroke of its own when none runs.
    void typing(KeyCode key, Modifier held, MonotonicTime at);
    // The keystroke is over (sent, or given up) at `at`.
    void keystrokeEnded(MonotonicTime at);
    // Whether a press the tap stamped `at` is one of the keystroke's own not claimed yet: true once
    // per press. The presses sent before it that the tap has not reported were missed.
    bool claim(KeyCode key, Modifier held, MonotonicTime at);

private:
    struct Press {
        KeyCode key;
        Modifier held;  // kinds only
        MonotonicTime pressedAt;
        std::optional<MonotonicTime> expiresAt;  // none while the keystroke runs
    };

    std::deque<Press> presses_;
};

}  // namespace quorlane
