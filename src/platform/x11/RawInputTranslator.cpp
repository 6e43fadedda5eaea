/*
 * Turns batches of raw device events into input events in two passes: the first records where the
 * pointer was after each event, the second walks the batch and emits events at those places. The
 * set of keys that are down yields the held modifiers, and these are compared with the modifiers
 * last delivered to decide when a change is announced. Ask needsPointer before translate, with the
 * same batch and lock flag, because it reads state that translate then updates.
 */
#include "platform/x11/RawInputTranslator.hpp"

#include <algorithm>

#include "platform/x11/X11KeyTable.hpp"

namespace quorlane {

namespace {

// X numbers the wheel as buttons 4 (up), 5 (down), 6 (left) and 7 (right).
constexpr bool isWheelButton(unsigned button) { return button >= 4 && button <= 7; }

}  // namespace

RawInputTranslator::RawInputTranslator(EventKinds kinds) : kinds_(kinds) {
    // Until setKeyTable is called no entry has a modifier, so each key is reported as an ordinary
    // one under its unmapped code.
    for (unsigned keycode = 0; keycode < keycodeCount; ++keycode)
        table_[keycode].code = X11KeyTable::unmappedKeyCode(keycode);
}

void RawInputTranslator::setKeyTable(const KeyTable& table) {
    table_ = table;
    // delivered_ is left alone, so a difference made by the new table is not announced here; a
    // later modifier key event, interrupt or unlock does that.
    held_ = computeHeld();
}

bool RawInputTranslator::seedPressedKeys(const KeycodeSet& pressed) {
    pressed_ = pressed;
    withheld_.reset();
    const Modifier before = held_;
    held_ = computeHeld();
    // Matching the two keeps the baseline silent: no later comparison finds a change that came
    // from the seeded keys.
    delivered_ = held_;
    return held_ != before;
}

Modifier RawInputTranslator::computeHeld() const {
    Modifier held;
    // Built from the keys that are down instead of toggling bits, so when two keys hold the same
    // modifier, releasing one leaves it held.
    for (unsigned keycode = 0; keycode < keycodeCount; ++keycode)
        if (pressed_.test(keycode) && table_[keycode].modifier) held |= *table_[keycode].modifier;
    return held;
}

Point RawInputTranslator::bounded(Point p) const {
    if (!bounds_) return p;
    // The far edge lies outside: a rectangle from 0 to 1920 allows 0 to 1919. The inner max keeps
    // the upper limit from falling below the lower one for an empty rectangle, which std::clamp
    // does not permit.
    return Point{std::clamp(p.x, bounds_->minX(), std::max(bounds_->minX(), bounds_->maxX() - 1)),
                 std::clamp(p.y, bounds_->minY(), std::max(bounds_->minY(), bounds_->maxY() - 1))};
}

void RawInputTranslator::interrupt(const KeycodeSet& pressed, Point pointer, std::vector<InputEvent>& out) {
    pointer_ = bounded(pointer);
    out.push_back(InputEvent::inputInterrupted());
    pressed_ = pressed;
    // A withheld key that is no longer down has lost its release; a mark left behind would swallow
    // the release of its next press.
    withheld_ &= pressed;
    held_ = computeHeld();
    // Behind the lock the difference stays between held_ and delivered_, where translate finds it
    // at the unlock.
    if (locked_ || held_ == delivered_) return;
    delivered_ = held_;
    if (kinds_.contains(EventKinds::flags)) out.push_back(InputEvent::modifiersChanged(held_, pointer_));
}

bool RawInputTranslator::needsPointer(std::span<const RawInput> batch, bool keyboardLocked) const {
    const bool flags = kinds_.contains(EventKinds::flags);
    // Subscribers resume from the real modifier state, at the pointer, when the lock ends.
    if (flags && locked_ && !keyboardLocked && held_ != delivered_) return true;
    // Follows the batch's own presses too, so Control pressed and then a relative motion asks for
    // a reading. Releases do not clear it, which can only cause an extra reading.
    bool held = !held_.isEmpty();
    for (const auto& raw : batch) {
        switch (raw.type) {
            case RawInput::Type::motion:
                if (held && !raw.absolute && kinds_.contains(EventKinds::mouse)) return true;
                break;
            case RawInput::Type::buttonPress:
                if (kinds_.contains(EventKinds::clicks) && !isWheelButton(raw.detail)) return true;
                break;
            case RawInput::Type::keyPress:
            case RawInput::Type::keyRelease:
                if (raw.detail < keycodeCount && table_[raw.detail].modifier) {
                    if (flags && !keyboardLocked) return true;
                    held = held || raw.type == RawInput::Type::keyPress;
                }
                break;
        }
    }
    return false;
}

// Works forward from the last known position, then, given a reading, backward from it. With
// motions of +5 and +3 around a key press and a reading of x = 110, the positions are 107, 107 and
// 110, and the answer is 102.
Point RawInputTranslator::follow(std::span<const RawInput> batch, std::optional<Point> measured) {
    positions_.resize(batch.size());
    Point before = pointer_;
    Point p = pointer_;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const RawInput& raw = batch[i];
        if (raw.type == RawInput::Type::motion)
            p = bounded(raw.absolute ? Point{raw.x, raw.y} : Point{p.x + raw.x, p.y + raw.y});
        positions_[i] = p;
    }
    if (!measured) {
        pointer_ = p;
        return before;
    }
    // The reading is where the last event left the pointer; earlier moments lie the deltas back.
    Point q = bounded(*measured);
    pointer_ = q;
    std::size_t i = batch.size();
    while (i > 0) {
        --i;
        const RawInput& raw = batch[i];
        // Up to an absolute motion the followed positions stand.
        if (raw.type == RawInput::Type::motion && raw.absolute) return before;
        // Stored before the delta is taken off, since a position is the one after its event.
        positions_[i] = q;
        if (raw.type == RawInput::Type::motion) q = bounded(Point{q.x - raw.x, q.y - raw.y});
    }
    return q;
}

void RawInputTranslator::translate(std::span<const RawInput> batch, std::optional<Point> measured,
                                   bool keyboardLocked, std::vector<InputEvent>& out) {
    // Must come first: it fills positions_, which the loop below indexes by event.
    const Point start = follow(batch, measured);
    if (keyboardLocked && !locked_) {
        out.push_back(InputEvent::inputInterrupted());
    } else if (!keyboardLocked && locked_ && held_ != delivered_) {
        // Whatever changed behind the lock, subscribers resume from the real state.
        delivered_ = held_;
        if (kinds_.contains(EventKinds::flags)) out.push_back(InputEvent::modifiersChanged(held_, start));
    }
    // Set after the transition checks, which need the previous state, and before the loop, which
    // needs the new one.
    locked_ = keyboardLocked;

    for (std::size_t i = 0; i < batch.size(); ++i) {
        const RawInput& raw = batch[i];
        const Point at = positions_[i];
        switch (raw.type) {
            case RawInput::Type::motion: {
                // A run of motions is one mouseMoved, where the run left the pointer.
                const bool runEnds = i + 1 == batch.size() || batch[i + 1].type != RawInput::Type::motion;
                if (runEnds && kinds_.contains(EventKinds::mouse)) out.push_back(InputEvent::mouseMoved(at, delivered_));
                break;
            }
            case RawInput::Type::buttonPress:
                if (!isWheelButton(raw.detail) && kinds_.contains(EventKinds::clicks))
                    out.push_back(InputEvent::mouseDown(at, delivered_));
                break;
            case RawInput::Type::keyPress:
            case RawInput::Type::keyRelease: {
                // The table and the bit sets hold 256 keycodes; a larger number must not reach
                // them.
                if (raw.detail >= keycodeCount) break;
                const bool press = raw.type == RawInput::Type::keyPress;
                const KeyInfo& info = table_[raw.detail];
                if (info.modifier) {
                    // A repeated press or a release of a key we never saw go down changes nothing.
                    if (pressed_.test(raw.detail) == press) break;
                    pressed_.set(raw.detail, press);
                    held_ = computeHeld();
                    // held_ keeps following the keys while locked, but delivered_ stands still so
                    // that the unlock can tell what changed.
                    if (locked_ || held_ == delivered_) break;
                    delivered_ = held_;
                    if (kinds_.contains(EventKinds::flags)) out.push_back(InputEvent::modifiersChanged(held_, at));
                    break;
                }
                pressed_.set(raw.detail, press);
                // Tested before the lock, so a key pressed behind it gets no keyUp even when
                // released after the unlock, as subscribers never saw its keyDown.
                if (!press && withheld_.test(raw.detail)) {
                    withheld_.reset(raw.detail);
                    break;
                }
                if (locked_) {
                    if (press) withheld_.set(raw.detail);
                    break;
                }
                if (!kinds_.contains(EventKinds::keys)) break;
                out.push_back(press ? InputEvent::keyDown(info.code, held_) : InputEvent::keyUp(info.code, held_));
                break;
            }
        }
    }
}

}  // namespace quorlane
