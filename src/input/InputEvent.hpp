#pragma once

#include <optional>
#include <string>
#include <utility>

#include "geometry/Point.hpp"
#include "input/EventKinds.hpp"
#include "input/KeyCode.hpp"
#include "input/KeyEvent.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// One keyboard or mouse event as the program sees it. Locations are global top-left-origin
// points. Which fields mean something depends on the type:
//   modifiersChanged: modifiers, location (the cursor)
//   mouseDown, mouseMoved: location, modifiers (held at the time)
//   keyDown, keyUp: key, modifiers (held while the key went down or up)
//   inputInterrupted: nothing; the input stream lost track (device change, a grab by the screen
//   locker); whoever holds state built from earlier events should drop it.
struct InputEvent {
    enum class Type {
        modifiersChanged,
        mouseDown,
        mouseMoved,
        keyDown,
        keyUp,
        inputInterrupted,
    };

    Type type = Type::inputInterrupted;
    Modifier modifiers;
    Point location;
    KeyCode key;

    static constexpr InputEvent modifiersChanged(Modifier held, Point at) { return {Type::modifiersChanged, held, at, {}}; }
    static constexpr InputEvent mouseDown(Point at, Modifier held = {}) { return {Type::mouseDown, held, at, {}}; }
    static constexpr InputEvent mouseMoved(Point at, Modifier held = {}) { return {Type::mouseMoved, held, at, {}}; }
    static constexpr InputEvent keyDown(KeyCode key, Modifier held) { return {Type::keyDown, held, {}, key}; }
    static constexpr InputEvent keyUp(KeyCode key, Modifier held) { return {Type::keyUp, held, {}, key}; }
    static constexpr InputEvent inputInterrupted() { return {}; }

    // The kind a subscriber must listen for to receive this event; empty for an interruption,
    // which every subscriber receives.
    constexpr EventKinds kind() const {
        switch (type) {
            case Type::modifiersChanged: return EventKinds::flags;
            case Type::mouseDown: return EventKinds::clicks;
            case Type::mouseMoved: return EventKinds::mouse;
            case Type::keyDown:
            case Type::keyUp: return EventKinds::keys;
            case Type::inputInterrupted: return {};
        }
        std::unreachable();
    }

    // What the hotkey state machine sees of this event: a press carries its key, a release or a
    // modifier change only the modifiers, an interruption is a press of Escape. Mouse events are
    // not key events (a click goes to the state machine's mouse-click entry instead).
    constexpr std::optional<KeyEvent> keyEvent() const {
        switch (type) {
            case Type::keyDown: return KeyEvent{key, modifiers};
            case Type::keyUp:
            case Type::modifiersChanged: return KeyEvent{std::nullopt, modifiers};
            case Type::inputInterrupted: return KeyEvent::interruption();
            case Type::mouseDown:
            case Type::mouseMoved: return std::nullopt;
        }
        std::unreachable();
    }

    // For logs and test failures: "keyDown(49, ⌥)", "mouseMoved(10.0, 20.0, ⌥⌘)".
    std::string description() const;

    // Compares only the fields the type uses.
    constexpr bool operator==(const InputEvent& other) const {
        if (type != other.type) return false;
        switch (type) {
            case Type::modifiersChanged:
            case Type::mouseDown:
            case Type::mouseMoved: return modifiers == other.modifiers && location == other.location;
            case Type::keyDown:
            case Type::keyUp: return key == other.key && modifiers == other.modifiers;
            case Type::inputInterrupted: return true;
        }
        std::unreachable();
    }
};

}  // namespace quorlane
