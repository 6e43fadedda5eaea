/*
 * Answers from the focus the tracker already holds; on a miss it asks for a look and returns
 * nothing.
 */
#include "platform/accessibility/AtspiFocusedTextObject.hpp"

#include "platform/accessibility/AtspiFocusTracker.hpp"

namespace quorlane {

AtspiFocusedTextObject::AtspiFocusedTextObject() { AtspiFocusTracker::shared().start(); }

std::optional<std::string> AtspiFocusedTextObject::identify(std::optional<std::int32_t> processID) {
    if (!processID) return std::nullopt;
    auto& tracker = AtspiFocusTracker::shared();
    const auto focus = tracker.focused();
    if (!focus || focus->processID != *processID) {
        // Known for the next take; this one goes on without it.
        tracker.lookFor(*processID);
        return std::nullopt;
    }
    // The focus is known here, so an object without text gives none and starts no look.
    if (!focus->text) return std::nullopt;
    return focus->object.text();
}

}  // namespace quorlane
