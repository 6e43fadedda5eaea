#pragma once

#include <chrono>
#include <optional>

#include "base/Clock.hpp"
#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// The key press of the program's latest paste keystroke, until the event tap's copy of it claims
// it. The copy comes a moment after the keystroke was sent, never before the press and never
// long after: a press the tap has not reported `claimWindow` after its keystroke ended was missed
// and expires, so that a person's own press of the same keys later counts as the person's.
// Pure; its owner locks it.
class OwnKeyPresses {
public:
    static constexpr std::chrono::milliseconds claimWindow{1000};

    // The keystroke is about to press `key` with the modifiers `held`; it replaces an earlier
    // keystroke's press.
    void pressing(KeyCode key, Modifier held, MonotonicTime at);
    // The keystroke is over (sent, or given up) at `at`.
    void keystrokeEnded(MonotonicTime at);
    // Whether a press the tap stamped `at` is the keystroke's own and not claimed yet: true once.
    bool claim(KeyCode key, Modifier held, MonotonicTime at);

private:
    struct Press {
        KeyCode key;
        Modifier held;  // kinds only
        MonotonicTime pressedAt;
        std::optional<MonotonicTime> expiresAt;  // none while the keystroke runs
    };

    std::optional<Press> press_;
};

}  // namespace quorlane
