#include "platform/accessibility/AtspiFocusedTextObject.hpp"

#include "platform/accessibility/AtspiFocusTracker.hpp"

namespace quorlane {

AtspiFocusedTextObject::AtspiFocusedTextObject() { AtspiFocusTracker::shared().start(); }

std::optional<std::string> AtspiFocusedTextObject::identify(std::optional<std::int32_t> processID) {
    if (!processID) return std::nullopt;
    const auto focus = AtspiFocusTracker::shared().focused();
    if (!focus || focus->processID != *processID || !focus->text) return std::nullopt;
    return focus->object.text();
}

}  // namespace quorlane
