#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Clock.hpp"

namespace quorlane {

// Whether a take's text goes in right where the previous take's text ended, so that the two need a
// space between them ("one take." + "Another" and not "take.Another"). Conservative: only when
// the previous take went into the same window of the same application (and the same text object,
// where the accessibility bus named it both times), nothing was clicked and no
// key was typed since (either may have moved the caret), and the previous text did not end in
// white space. Input during an insertion counts like input after it. The keys an insertion
// presses (its paste keystroke, or every key of a take typed key by key) reach the event tap like
// a person's, a moment after the inserter has returned: a press counts as the insertion's own
// only when it is a key the insertion pressed (`own`: the caller recognises each press the program
// sent exactly once, by its key and modifiers) stamped after the insertion began. Pure; the
// runtime guards it.
class ConsecutiveInsertion {
public:
    // Where text goes, all of it read as the text goes in (the application a take started in may
    // have quit since): an application identity, the window that had the keyboard focus with the
    // process that made it, and, when the accessibility bus names it, the text object inside it
    // that had the focus.
    struct Target {
        std::string application;
        std::optional<std::uint64_t> window;
        std::optional<std::string> textObject;
        std::optional<std::int32_t> process;
    };

    // Whether text typed into `next` goes where the text typed into `previous` went: the same
    // known window of the same process and application (X gives a closed window's id to the
    // next one, of any process), and the same text object when the bus named the focused one at
    // both takes; otherwise the window decides alone (and a new document in a tab of the same
    // window cannot be told apart).
    static bool sameDestination(const Target& previous, const Target& next);

    // An insertion of `text` into `target` starts at `at`: the text as it should go in, with a
    // leading space when it continues the previous take there and starts with a word (not with
    // white space or a closing mark).
    std::string begin(const std::string& text, const std::optional<Target>& target, MonotonicTime at);
    // The inserter is done with the insertion begun last; `inserted` when its text went in.
    void end(bool inserted);
    // A key other than the dictation hotkey went down at `at`; `own` when it is a key the
    // program's latest insertion pressed.
    void keyPressed(bool own, MonotonicTime at);
    // A click, a lost input stream or anything else after which the caret may be elsewhere.
    void forget();

private:
    struct Insertion {
        Target target;
        bool endsInSpace = false;
        MonotonicTime startedAt;
        bool disturbed = false;  // input came while it ran
    };

    // Whether a press the program sent, stamped `at`, belongs to the running or the last insertion.
    bool takeOwnPress(MonotonicTime at);

    std::optional<Insertion> running_;
    std::optional<Insertion> last_;  // the previous take's, while nothing came since
};

}  // namespace quorlane
