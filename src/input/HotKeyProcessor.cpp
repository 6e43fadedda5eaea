/*
 * Runs each event through three pieces of shared state: the current phase, the time of the last
 * tap and a dirty flag that demands a full release. Escape is looked at first, then the dirty
 * wait; what remains either satisfies the hotkey and goes to match, or goes to
 * handleNonmatchingChord, which tells releases from interruptions. Durations come from the times
 * passed in, so callers must use one clock and deliver events in order.
 */
#include "input/HotKeyProcessor.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace quorlane {

namespace {

double secondsBetween(MonotonicTime from, MonotonicTime to) {
    return std::chrono::duration<double>(to - from).count();
}

// Compares kinds without sides, so holding the other side of a required modifier is not extra.
bool hasExtraKind(Modifier held, Modifier hotkeyModifiers) {
    return !(held.kindsOnly() - hotkeyModifiers.kindsOnly()).isEmpty();
}

bool isFullRelease(const KeyEvent& event) { return !event.key && event.modifiers.kindsOnly().isEmpty(); }

}  // namespace

HotKeyProcessor::HotKeyProcessor(HotKey hotkey, bool useDoubleTapOnly, bool doubleTapLockEnabled,
                                 double minimumKeyTime)
    : hotkey_(std::move(hotkey)),
      useDoubleTapOnly_(useDoubleTapOnly),
      doubleTapLockEnabled_(doubleTapLockEnabled),
      minimumKeyTime_(minimumKeyTime) {}

// Without the double-tap lock the tap-only setting has no effect, and a key hotkey starts on
// press.
bool HotKeyProcessor::tapOnly() const { return useDoubleTapOnly_ && doubleTapLockEnabled_ && hotkey_.key.has_value(); }

std::optional<HotKeyProcessor::Output> HotKeyProcessor::process(const KeyEvent& event, MonotonicTime now) {
    // Comes before the dirty check because a long hold of a key hotkey can be dirty and still
    // recording. Setting the flag keeps modifiers that are still down from starting a new
    // recording. While idle, Escape is treated like any other key.
    if (event.key == KeyCode::escape && state_.kind != State::Kind::idle) {
        isDirty_ = true;
        state_ = State::idle();
        lastTapAt_.reset();
        return Output::cancel;
    }

    const Modifier required = hotkey_.modifiers;
    if (isDirty_) {
        if (!isFullRelease(event)) return std::nullopt;
        isDirty_ = false;
        // A key hotkey may still be recording here, so the full release is passed on and can end
        // that hold.
        if (hotkey_.key) return handleNonmatchingChord(event, now);
    }

    if (hotkey_.key) {
        if (event.key == hotkey_.key) {
            if (event.modifiers.satisfies(required)) return match(true, now);
            // Only extra modifiers force a full release; if one is merely missing, the user can
            // add it and press the key again.
            if (hasExtraKind(event.modifiers, required)) isDirty_ = true;
            return handleNonmatchingChord(event, now);
        }
        if (event.key || hasExtraKind(event.modifiers, required)) isDirty_ = true;
        return handleNonmatchingChord(event, now);
    }

    if (event.key) {
        isDirty_ = true;
        return handleNonmatchingChord(event, now);
    }
    if (event.modifiers.satisfies(required)) return match(false, now);
    if (hasExtraKind(event.modifiers, required)) isDirty_ = true;
    return handleNonmatchingChord(event, now);
}

std::optional<HotKeyProcessor::Output> HotKeyProcessor::match(bool matchedByKey, MonotonicTime now) {
    switch (state_.kind) {
        // Repeated matches during a hold neither restart the recording nor move its start time.
        case State::Kind::pressAndHold: return std::nullopt;
        case State::Kind::idle:
            if (useDoubleTapOnly_ && doubleTapLockEnabled_ && matchedByKey) {
                // Tap-only: the press only notes its time; a quick full release starts.
                lastTapAt_ = now;
                return std::nullopt;
            }
            state_ = State::pressAndHold(now);
            return Output::startRecording;
        case State::Kind::doubleTapLock:
            state_ = State::idle();
            lastTapAt_.reset();
            return Output::stopRecording;
    }
    std::unreachable();
}

std::optional<HotKeyProcessor::Output> HotKeyProcessor::handleNonmatchingChord(const KeyEvent& event,
                                                                               MonotonicTime now) {
    const Modifier required = hotkey_.modifiers;
    switch (state_.kind) {
        case State::Kind::pressAndHold: {
            // A key hotkey counts as released once an event carries no key and no extra modifier;
            // a modifier-only one as soon as any required kind is up.
            const bool isRelease =
                !event.key && (hotkey_.key ? !hasExtraKind(event.modifiers, required)
                                           : !event.modifiers.contains(required.kindsOnly()));
            const double held = secondsBetween(state_.startTime, now);
            if (isRelease) {
                // The second quick release locks. With option as the hotkey, a release at 0.1 s
                // stops and notes the tap; pressing at 0.2 s starts again, and releasing at 0.3 s
                // is 0.2 s after the tap, so that recording goes on without a command.
                if (doubleTapLockEnabled_ && lastTapAt_ && secondsBetween(*lastTapAt_, now) < doubleTapThreshold) {
                    state_ = State::doubleTapLock();
                    return std::nullopt;
                }
                state_ = State::idle();
                lastTapAt_ = doubleTapLockEnabled_ ? std::optional(now) : std::nullopt;
                return Output::stopRecording;
            }
            // Another key or an extra modifier always ends a modifier-only hold. With the default
            // minimum the limit is max(0.3, 0.2) = 0.3 s: interrupted at 0.25 s it is discarded,
            // at 0.5 s it is kept.
            if (!hotkey_.key) {
                state_ = State::idle();
                isDirty_ = true;
                lastTapAt_.reset();
                return held < std::max(modifierOnlyFloor, minimumKeyTime_) ? Output::discard : Output::stopRecording;
            }
            // Keys typed well into a long hold belong to whatever the user is doing meanwhile.
            if (held >= pressAndHoldCancelThreshold) return std::nullopt;
            state_ = State::idle();
            isDirty_ = true;
            lastTapAt_.reset();
            return held < minimumKeyTime_ ? Output::discard : Output::stopRecording;
        }
        case State::Kind::idle:
            if (!tapOnly() || !isFullRelease(event)) return std::nullopt;
            // Measured from the last press: pressed at 0 s and fully released at 0.2 s starts a
            // locked recording, while a release at 0.5 s only forgets the tap.
            if (lastTapAt_ && secondsBetween(*lastTapAt_, now) < doubleTapThreshold) {
                state_ = State::doubleTapLock();
                return Output::startRecording;
            }
            lastTapAt_.reset();
            return std::nullopt;
        case State::Kind::doubleTapLock:
            // Outside tap-only mode the lock ignores releases and ends on the next match or on
            // Escape.
            if (!tapOnly() || !isFullRelease(event)) return std::nullopt;
            state_ = State::idle();
            lastTapAt_.reset();
            return Output::stopRecording;
    }
    std::unreachable();
}

std::optional<HotKeyProcessor::Output> HotKeyProcessor::processMouseClick(MonotonicTime now) {
    if (hotkey_.key || state_.kind != State::Kind::pressAndHold) return std::nullopt;
    // From this limit on, a click leaves the recording running.
    if (secondsBetween(state_.startTime, now) >= std::max(modifierOnlyFloor, minimumKeyTime_)) return std::nullopt;
    isDirty_ = true;
    state_ = State::idle();
    lastTapAt_.reset();
    return Output::discard;
}

}  // namespace quorlane
