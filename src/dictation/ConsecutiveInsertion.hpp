#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/Clock.hpp"

namespace quorlane {

// Whether a take's text goes in right where the previous take's text ended, so that the two need a
// space between them ("one take." + "Another" and not "take.Another"). Conservative: only when
// the previous take went into the same application, nothing was clicked and no key was typed
// since (either may have moved the caret), and the previous text did not end in white space.
// The paste keystroke of an insertion itself reaches the event tap like a person's: a key pressed
// with a modifier held shortly after an insertion is taken for it. Pure; the runtime guards it.
class ConsecutiveInsertion {
public:
    static constexpr std::chrono::milliseconds ownKeystrokeWindow{1500};

    // `text` went into `target` (an application identity), the insertion ending at `at`.
    void inserted(const std::string& text, const std::optional<std::string>& target, MonotonicTime at);
    // A key other than the dictation hotkey went down at `at`.
    void keyPressed(bool modifierHeld, MonotonicTime at);
    // A click, a lost input stream or anything else after which the caret may be elsewhere.
    void forget() { last_.reset(); }

    // `text` as it should go into `target`: with a leading space when it continues the previous
    // take there and starts with a word (not with white space or a closing mark).
    std::string joined(const std::string& text, const std::optional<std::string>& target) const;

private:
    struct Last {
        std::string target;
        bool endsInSpace = false;
        MonotonicTime at;
    };
    std::optional<Last> last_;
};

}  // namespace quorlane
