#include "platform/x11/RawInputTranslator.hpp"

#include "platform/x11/X11KeyTable.hpp"

namespace quorlane {

namespace {

// X numbers the wheel as buttons 4 (up), 5 (down), 6 (left) and 7 (right).
constexpr bool isWheelButton(unsigned button) { return button >= 4 && button <= 7; }

}  // namespace

RawInputTranslator::RawInputTranslator(EventKinds kinds) : kinds_(kinds) {
    for (unsigned keycode = 0; keycode < keycodeCount; ++keycode)
        table_[keycode].code = X11KeyTable::unmappedKeyCode(keycode);
}

void RawInputTranslator::setKeyTable(const KeyTable& table) {
    table_ = table;
    held_ = computeHeld();
}

bool RawInputTranslator::seedPressedKeys(const KeycodeSet& pressed) {
    pressed_ = pressed;
    withheld_.reset();
    const Modifier before = held_;
    held_ = computeHeld();
    delivered_ = held_;
    return held_ != before;
}

Modifier RawInputTranslator::computeHeld() const {
    Modifier held;
    for (unsigned keycode = 0; keycode < keycodeCount; ++keycode)
        if (pressed_.test(keycode) && table_[keycode].modifier) held |= *table_[keycode].modifier;
    return held;
}

void RawInputTranslator::interrupt(const KeycodeSet& pressed, Point pointer, std::vector<InputEvent>& out) {
    out.push_back(InputEvent::inputInterrupted());
    pressed_ = pressed;
    withheld_ &= pressed;
    held_ = computeHeld();
    if (locked_ || held_ == delivered_) return;
    delivered_ = held_;
    if (kinds_.contains(EventKinds::flags)) out.push_back(InputEvent::modifiersChanged(held_, pointer));
}

bool RawInputTranslator::needsPointer(std::span<const RawInput> batch) const {
    for (const auto& raw : batch) {
        switch (raw.type) {
            case RawInput::Type::motion:
                if (kinds_.contains(EventKinds::mouse)) return true;
                break;
            case RawInput::Type::buttonPress:
                if (kinds_.contains(EventKinds::clicks) && !isWheelButton(raw.detail)) return true;
                break;
            case RawInput::Type::keyPress:
            case RawInput::Type::keyRelease:
                if (kinds_.contains(EventKinds::flags) && raw.detail < keycodeCount && table_[raw.detail].modifier)
                    return true;
                break;
        }
    }
    return false;
}

void RawInputTranslator::translate(std::span<const RawInput> batch, Point pointer, bool keyboardLocked,
                                   std::vector<InputEvent>& out) {
    if (keyboardLocked && !locked_) {
        out.push_back(InputEvent::inputInterrupted());
    } else if (!keyboardLocked && locked_ && held_ != delivered_) {
        // Whatever changed behind the lock, subscribers resume from the real state.
        delivered_ = held_;
        if (kinds_.contains(EventKinds::flags)) out.push_back(InputEvent::modifiersChanged(held_, pointer));
    }
    locked_ = keyboardLocked;

    std::size_t lastMotion = batch.size();
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (batch[i].type == RawInput::Type::motion) lastMotion = i;

    for (std::size_t i = 0; i < batch.size(); ++i) {
        const RawInput& raw = batch[i];
        switch (raw.type) {
            case RawInput::Type::motion:
                if (i == lastMotion && kinds_.contains(EventKinds::mouse))
                    out.push_back(InputEvent::mouseMoved(pointer, delivered_));
                break;
            case RawInput::Type::buttonPress:
                if (!isWheelButton(raw.detail) && kinds_.contains(EventKinds::clicks))
                    out.push_back(InputEvent::mouseDown(pointer, delivered_));
                break;
            case RawInput::Type::keyPress:
            case RawInput::Type::keyRelease: {
                if (raw.detail >= keycodeCount) break;
                const bool press = raw.type == RawInput::Type::keyPress;
                const KeyInfo& info = table_[raw.detail];
                if (info.modifier) {
                    // A repeated press or a release of a key we never saw go down changes nothing.
                    if (pressed_.test(raw.detail) == press) break;
                    pressed_.set(raw.detail, press);
                    held_ = computeHeld();
                    if (locked_ || held_ == delivered_) break;
                    delivered_ = held_;
                    if (kinds_.contains(EventKinds::flags)) out.push_back(InputEvent::modifiersChanged(held_, pointer));
                    break;
                }
                pressed_.set(raw.detail, press);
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
