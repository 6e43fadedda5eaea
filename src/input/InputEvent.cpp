/*
 * Builds an event's text from the fields its type uses, choosing the layout by type.
 */
#include "input/InputEvent.hpp"

#include <fmt/format.h>
#include <utility>

#include "base/NumberText.hpp"

namespace quorlane {

std::string InputEvent::description() const {
    const auto point = [this] {
        return shortestNumberText(location.x) + ", " + shortestNumberText(location.y);
    };
    switch (type) {
        case Type::modifiersChanged: return fmt::format("modifiersChanged({}, at: {})", modifiers.description(), point());
        case Type::mouseDown:
        case Type::mouseMoved: {
            const char* name = type == Type::mouseDown ? "mouseDown" : "mouseMoved";
            // An empty modifier set is left out for pointer events, giving "mouseDown(10.0,
            // 20.0)"; key events always print theirs.
            if (modifiers.isEmpty()) return fmt::format("{}({})", name, point());
            return fmt::format("{}({}, {})", name, point(), modifiers.description());
        }
        case Type::keyDown: return fmt::format("keyDown({}, {})", key.rawValue, modifiers.description());
        case Type::keyUp: return fmt::format("keyUp({}, {})", key.rawValue, modifiers.description());
        case Type::inputInterrupted: return "inputInterrupted";
    }
    // Each type returns above, and reaching this point is undefined behaviour, so a new type needs
    // its own case.
    std::unreachable();
}

}  // namespace quorlane
