#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geometry/Point.hpp"
#include "input/EventKinds.hpp"
#include "input/InputEvent.hpp"
#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// One raw device event as the X server reports it: no modifier state, no position.
struct RawInput {
    enum class Type {
        keyPress,
        keyRelease,
        buttonPress,
        motion,
    };

    Type type = Type::motion;
    unsigned detail = 0;  // keycode or button number

    constexpr bool operator==(const RawInput&) const = default;
};

// Turns drained batches of raw events into input events. Keeps the held modifier keys itself
// (raw events carry no modifier state): presses and releases of modifier keys become
// modifiersChanged and never keyDown / keyUp. Scroll-wheel buttons (4 to 7) are not clicks.
// Pointer motion is coalesced: one mouseMoved per batch, where the batch's last motion was.
// Mouse events carry the modifiers subscribers were last told about.
// Positions come from one pointer reading per batch, taken by the caller.
class RawInputTranslator {
public:
    static constexpr std::size_t keycodeCount = 256;

    struct KeyInfo {
        KeyCode code;                       // what a press of this key reports
        std::optional<Modifier> modifier;   // set for modifier keys: the bits they hold
    };
    using KeyTable = std::array<KeyInfo, keycodeCount>;
    using KeycodeSet = std::bitset<keycodeCount>;

    explicit RawInputTranslator(EventKinds kinds = EventKinds::all);

    // Replaces the key table (after a keyboard mapping change); held modifiers are recomputed.
    void setKeyTable(const KeyTable& table);
    // Takes the set of keys that are down, read from the server at start, as the baseline:
    // nothing is announced for them. Answers whether the held modifiers changed.
    bool seedPressedKeys(const KeycodeSet& pressed);

    // The input stream lost track (devices changed): delivers inputInterrupted, then takes
    // `pressed` as the keys that are down; modifiersChanged follows when the held modifiers now
    // differ from those last delivered.
    void interrupt(const KeycodeSet& pressed, Point pointer, std::vector<InputEvent>& out);

    // Whether translating `batch` needs the pointer position.
    bool needsPointer(std::span<const RawInput> batch) const;

    // Translates one batch. While `keyboardLocked` (the screen locker holds the keyboard), key
    // and modifier events are tracked but not delivered (nor the releases of keys pressed
    // meanwhile); the first locked batch starts with inputInterrupted, and the first unlocked
    // batch after it with modifiersChanged when the held modifiers differ from those last
    // delivered.
    void translate(std::span<const RawInput> batch, Point pointer, bool keyboardLocked,
                   std::vector<InputEvent>& out);

    Modifier heldModifiers() const { return held_; }
    // The modifiers subscribers last saw.
    Modifier deliveredModifiers() const { return delivered_; }
    bool isKeyboardLocked() const { return locked_; }

private:
    Modifier computeHeld() const;

    EventKinds kinds_;
    KeyTable table_{};
    KeycodeSet pressed_;
    KeycodeSet withheld_;  // keys that went down while locked
    Modifier held_;
    Modifier delivered_;
    bool locked_ = false;
};

}  // namespace quorlane
