#include "dictation/ConsecutiveInsertion.hpp"

#include <optional>
#include <string_view>

#include "base/Text.hpp"

namespace quorlane {

namespace {

// Marks that close or continue what stands before them: no space goes in front of them.
bool attachesToThePrevious(std::string_view text) {
    for (const std::string_view mark : {".", ",", ";", ":", "!", "?", ")", "]", "}", "\u2019", "\u201D", "\u2026", "%"})
        if (text.starts_with(mark)) return true;
    return false;
}

bool endsInWhitespace(std::string_view text) {
    std::optional<char32_t> last;
    for (const char32_t cp : Text::codePoints(text)) last = cp;
    return last && Text::isWhitespaceOrNewline(*last);
}

bool startsWithWhitespace(std::string_view text) {
    for (const char32_t cp : Text::codePoints(text)) return Text::isWhitespaceOrNewline(cp);
    return false;
}

}  // namespace

void ConsecutiveInsertion::inserted(const std::string& text, const std::optional<std::string>& target, MonotonicTime at) {
    if (!target || target->empty() || text.empty()) {
        last_.reset();
        return;
    }
    last_ = Last{*target, endsInWhitespace(text), at};
}

void ConsecutiveInsertion::keyPressed(bool modifierHeld, MonotonicTime at) {
    if (!last_) return;
    if (modifierHeld && at - last_->at <= ownKeystrokeWindow) return;
    last_.reset();
}

std::string ConsecutiveInsertion::joined(const std::string& text, const std::optional<std::string>& target) const {
    if (!last_ || !target || *target != last_->target || last_->endsInSpace || text.empty()) return text;
    if (startsWithWhitespace(text) || attachesToThePrevious(text)) return text;
    return " " + text;
}

}  // namespace quorlane
