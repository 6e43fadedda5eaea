#pragma once

#include <optional>

#include "base/Clock.hpp"
#include "input/HotKey.hpp"
#include "input/KeyEvent.hpp"

namespace quorlane {

// The state machine behind every global hotkey: turns the key events of one hotkey into
// start / stop / cancel / discard commands. Press and hold records while the hotkey is held; a
// double tap can lock the recording on until the next press; tap-only mode (with a key hotkey)
// starts a locked recording on a quick tap. Escape cancels. A shortcut that merely begins with
// the hotkey's modifiers (the hotkey's modifiers plus a letter) never starts anything: after an
// unrelated combination the processor waits until every key and modifier is released.
//
// A plain value without a clock: the caller passes the time of every event.
class HotKeyProcessor {
public:
    enum class Output {
        startRecording,
        stopRecording,  // keep the recording (the recording decision may still drop it)
        cancel,
        discard,        // throw the recording away
    };

    struct State {
        enum class Kind {
            pressAndHold,  // held and recording since startTime
            idle,
            doubleTapLock,  // recording, locked on
        };

        Kind kind = Kind::idle;
        MonotonicTime startTime{};  // pressAndHold only

        static constexpr State pressAndHold(MonotonicTime since) { return {Kind::pressAndHold, since}; }
        static constexpr State idle() { return {Kind::idle, {}}; }
        static constexpr State doubleTapLock() { return {Kind::doubleTapLock, {}}; }

        constexpr bool operator==(const State& other) const {
            return kind == other.kind && (kind != Kind::pressAndHold || startTime == other.startTime);
        }
    };

    // Seconds.
    static constexpr double doubleTapThreshold = 0.3;
    static constexpr double pressAndHoldCancelThreshold = 1.0;
    static constexpr double defaultMinimumKeyTime = 0.2;
    // The shortest hold of a modifier-only hotkey that counts, whatever the minimum key time.
    static constexpr double modifierOnlyFloor = 0.3;

    HotKeyProcessor(HotKey hotkey, bool useDoubleTapOnly, bool doubleTapLockEnabled,
                    double minimumKeyTime = defaultMinimumKeyTime);

    std::optional<Output> process(const KeyEvent& event, MonotonicTime now);
    // A mouse-button press: a click during the first moments of a modifier-only hold means the
    // modifiers were meant for a click, so the recording is discarded.
    std::optional<Output> processMouseClick(MonotonicTime now);

    const HotKey& hotkey() const { return hotkey_; }
    bool useDoubleTapOnly() const { return useDoubleTapOnly_; }
    bool doubleTapLockEnabled() const { return doubleTapLockEnabled_; }
    double minimumKeyTime() const { return minimumKeyTime_; }
    const State& state() const { return state_; }
    std::optional<MonotonicTime> lastTapAt() const { return lastTapAt_; }
    bool isDirty() const { return isDirty_; }
    // Recording: held or locked on.
    bool isMatched() const { return state_.kind != State::Kind::idle; }

private:
    bool tapOnly() const;
    std::optional<Output> match(bool matchedByKey, MonotonicTime now);
    std::optional<Output> handleNonmatchingChord(const KeyEvent& event, MonotonicTime now);

    HotKey hotkey_;
    bool useDoubleTapOnly_;
    bool doubleTapLockEnabled_;
    double minimumKeyTime_;
    State state_ = State::idle();
    std::optional<MonotonicTime> lastTapAt_;
    bool isDirty_ = false;
};

}  // namespace quorlane
