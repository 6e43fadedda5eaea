#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "input/EventKinds.hpp"
#include "input/InputEvent.hpp"
#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// One raw device event as the X server reports it: no modifier state. A motion carries the
// pointer's movement: a delta for relative devices (mice), or the new root position for
// absolute ones (tablets, virtual machines' pointers), already mapped to the root window.
struct RawInput {
    enum class Type {
        keyPress,
        keyRelease,
        buttonPress,
        motion,
    };

    Type type = Type::motion;
    unsigned detail = 0;  // keycode or button number
    double x = 0;
    double y = 0;
    bool absolute = false;

    static constexpr RawInput relativeMotion(double dx, double dy) { return {Type::motion, 0, dx, dy, false}; }
    static constexpr RawInput absoluteMotion(double x, double y) { return {Type::motion, 0, x, y, true}; }

    constexpr bool operator==(const RawInput&) const = default;
};

// Turns drained batches of raw events into input events. Keeps the held modifier keys itself
// (raw events carry no modifier state): presses and releases of modifier keys become
// modifiersChanged and never keyDown / keyUp. Scroll-wheel buttons (4 to 7) are not clicks.
// Consecutive motions are coalesced into one mouseMoved where the last of them left the pointer.
// Mouse events carry the modifiers subscribers were last told about.
//
// Every event carries the pointer position of its own moment: the translator follows the
// pointer through the motions' deltas, and when the caller read the pointer after the batch,
// it works back from that reading, so a chord pressed before a motion of the same batch is
// placed where it was pressed.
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
    // The pointer as read from the server; followed by deltas from then on.
    void setPointer(Point pointer) { pointer_ = pointer; }
    // Followed positions stay inside this rectangle (the root window), as the server's do.
    void setBounds(Rect bounds) { bounds_ = bounds; }
    // Where the translator believes the pointer is now.
    Point pointer() const { return pointer_; }

    // The input stream lost track (devices changed): delivers inputInterrupted, then takes
    // `pressed` as the keys that are down; modifiersChanged follows when the held modifiers now
    // differ from those last delivered.
    void interrupt(const KeycodeSet& pressed, Point pointer, std::vector<InputEvent>& out);

    // Whether translating `batch` needs a reading of the pointer: a modifier change, a click, or
    // a motion while a modifier is held (a chord or hotkey in progress). Motion with nothing held
    // is followed by its deltas alone, so an idle tap costs no round trips.
    bool needsPointer(std::span<const RawInput> batch, bool keyboardLocked) const;

    // Translates one batch. `measured`: the pointer read after the batch's last event, when it
    // was read. While `keyboardLocked` (the screen is locked), key and modifier events are
    // tracked but not delivered (nor the releases of keys pressed meanwhile); the first locked
    // batch starts with inputInterrupted, and the first unlocked batch after it with
    // modifiersChanged when the held modifiers differ from those last delivered.
    void translate(std::span<const RawInput> batch, std::optional<Point> measured, bool keyboardLocked,
                   std::vector<InputEvent>& out);

    Modifier heldModifiers() const { return held_; }
    // The modifiers subscribers last saw.
    Modifier deliveredModifiers() const { return delivered_; }
    bool isKeyboardLocked() const { return locked_; }

private:
    Modifier computeHeld() const;
    Point bounded(Point p) const;
    // Fills positions_ (after each event) and answers the position before the batch.
    Point follow(std::span<const RawInput> batch, std::optional<Point> measured);

    EventKinds kinds_;
    KeyTable table_{};
    KeycodeSet pressed_;
    KeycodeSet withheld_;  // keys that went down while locked
    Modifier held_;
    Modifier delivered_;
    bool locked_ = false;
    Point pointer_;
    std::optional<Rect> bounds_;
    std::vector<Point> positions_;
};

}  // namespace quorlane
