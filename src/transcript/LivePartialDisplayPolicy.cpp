/*
 * Trims live partial text and reports blank text as none, so callers need no check for emptiness.
 */
#include "transcript/LivePartialDisplayPolicy.hpp"

#include "base/Text.hpp"

namespace quorlane {

std::optional<std::string> LivePartialDisplayPolicy::normalized(std::string_view text) {
    auto trimmed = Text::trimWhitespaceAndNewlines(text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace quorlane
