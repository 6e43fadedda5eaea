/*
 * Decides whether a dictated text needs a leading space and tracks the insertion that the next
 * text may join. begin() compares the new target with last_, then clears both slots and may fill
 * running_; end() moves a successful, undisturbed insertion from running_ to last_, where the next
 * begin() finds it. Each begin() therefore needs its end() before the next one. Foreign key
 * presses and forget() break the chain between the two.
 */
#include "dictation/ConsecutiveInsertion.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "base/Text.hpp"

namespace quorlane {

namespace {

// Marks that close or continue what stands before them: no space goes in front of them.
bool attachesToThePrevious(std::string_view text) {
    // A prefix test on UTF-8 bytes, so ".5" also counts as attaching and gets no space.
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

// Only a known window of a known application can be told apart from another.
bool isKnown(const ConsecutiveInsertion::Target& target) { return !target.application.empty() && target.window; }

}  // namespace

bool ConsecutiveInsertion::sameDestination(const Target& previous, const Target& next) {
    // Two missing windows would compare equal below, so unknown targets are refused first.
    if (!isKnown(previous) || !isKnown(next)) return false;
    if (previous.application != next.application || previous.window != next.window ||
        previous.process != next.process)
        return false;
    return !previous.textObject || !next.textObject || previous.textObject == next.textObject;
}

std::string ConsecutiveInsertion::begin(const std::string& text, const std::optional<Target>& target, MonotonicTime at) {
    std::string typed = text;
    if (last_ && target && sameDestination(last_->target, *target) && !last_->endsInSpace && !text.empty() &&
        !startsWithWhitespace(text) && !attachesToThePrevious(text))
        typed = " " + text;
    // Cleared only after the comparison above; from here on, a failed or empty insertion leaves
    // nothing to join to.
    last_.reset();
    running_.reset();
    if (target && isKnown(*target) && !typed.empty())
        running_ = Insertion{*target, endsInWhitespace(typed), at, false};
    return typed;
}

void ConsecutiveInsertion::end(bool inserted) {
    auto insertion = std::exchange(running_, std::nullopt);
    if (!inserted || !insertion || insertion->disturbed) {
        last_.reset();
        return;
    }
    last_ = std::move(insertion);
}

bool ConsecutiveInsertion::takeOwnPress(MonotonicTime at) {
    // The inserter returns once the keys are sent; the tap's copies of them may come after.
    for (const auto* insertion : {&running_, &last_})
        if (*insertion && at >= (*insertion)->startedAt) return true;
    return false;
}

void ConsecutiveInsertion::keyPressed(bool own, MonotonicTime at) {
    if (own && takeOwnPress(at)) return;
    forget();
}

void ConsecutiveInsertion::forget() {
    last_.reset();
    // Flagged rather than dropped, so takeOwnPress() still recognises the insertion's later keys,
    // while end() refuses to keep it.
    if (running_) running_->disturbed = true;
}

}  // namespace quorlane
