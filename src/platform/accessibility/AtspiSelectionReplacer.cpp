#include "platform/accessibility/AtspiSelectionReplacer.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "base/Log.hpp"
#include "platform/accessibility/AtspiElement.hpp"
#include "platform/accessibility/AtspiFocusSearch.hpp"
#include "platform/accessibility/AtspiFocusTracker.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

// The search, when the focus events have not named the element, and the replacement itself.
constexpr auto replacementSearchLimit = std::chrono::milliseconds(500);
constexpr auto replacementLimit = std::chrono::milliseconds(500);
constexpr auto unansweredChangeWait = std::chrono::milliseconds(10);
// How long a take waits for the AT-SPI thread to be free before it pastes instead.
constexpr auto replacementStartLimit = std::chrono::milliseconds(500);

enum class Replaced { no, yes };

bool offersEditableText(const AtspiElement& element, AtspiDeadline deadline) {
    const auto names = element.interfaces(deadline);
    return names && std::find(names->begin(), names->end(), "org.a11y.atspi.EditableText") != names->end() &&
           std::find(names->begin(), names->end(), "org.a11y.atspi.Text") != names->end();
}

// The change once it is sent: a call that timed out may still be carried out when the
// application wakes, so it counts as done and nothing else is typed.
Replaced changeSent(const std::expected<bool, AtspiCallError>& answer) {
    if (!answer) return answer.error() == AtspiCallError::timedOut ? Replaced::yes : Replaced::no;
    return *answer ? Replaced::yes : Replaced::no;
}

Replaced replaceIn(const AtspiElement& element, const std::string& text, AtspiDeadline deadline) {
    const auto states = element.states(deadline);
    if (!states || !states->has(AtspiElementState::editable) || !offersEditableText(element, deadline)) return Replaced::no;

    std::optional<int> position;
    const auto selections = element.selectionCount(deadline);
    if (!selections) return Replaced::no;
    std::optional<std::pair<int, int>> range;
    if (*selections > 0) {
        const auto selection = element.selection(0, deadline);
        if (!selection) return Replaced::no;
        range = std::pair{std::min(selection->first, selection->second), std::max(selection->first, selection->second)};
        position = range->first;
    }
    if (!position) {
        const auto caret = element.caretOffset(deadline);
        if (!caret || *caret < 0) return Replaced::no;
        position = *caret;
    }
    // From here on the element changes; the deadline no longer decides whether it did.
    auto sendBy = std::chrono::steady_clock::now() + AtspiBus::callTimeoutLimit;
    if (range && range->second > range->first) {
        const auto deleted = element.deleteText(range->first, range->second, sendBy);
        if (changeSent(deleted) == Replaced::no) return Replaced::no;
        // A hung application gets the text queued behind the deletion without a second wait.
        if (!deleted) sendBy = std::chrono::steady_clock::now() + unansweredChangeWait;
    }
    const auto inserted = element.insertText(*position, text, sendBy);
    if (inserted && *inserted) {
        const auto characters = static_cast<int>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
        (void)element.setCaretOffset(*position + characters, std::chrono::steady_clock::now() + AtspiBus::callTimeoutLimit);
    }
    return changeSent(inserted);
}

std::optional<AtspiObjectRef> focusedElement(AtspiBus& bus, std::optional<std::int32_t> processID) {
    if (const auto focus = AtspiFocusTracker::shared().focused();
        focus && focus->editable && (!processID || focus->processID == *processID))
        return focus->object;
    return findAtspiFocus(bus, processID, replacementSearchLimit,
                          [](const AtspiElement&, AtspiDeadline) { return true; });
}

}  // namespace

bool AtspiSelectionReplacer::replaceSelection(const std::string& text, std::optional<std::int32_t> processID) {
    if (text.empty()) return false;
    AtspiFocusTracker::shared().start();
    bool replaced = false;
    const bool ran = AtspiThread::shared().run(
        [&] {
            AtspiBus& bus = AtspiThread::shared().bus();
            const auto element = focusedElement(bus, processID);
            if (!element) return;
            replaced = replaceIn(AtspiElement(bus, *element), text,
                                 std::chrono::steady_clock::now() + replacementLimit) == Replaced::yes;
        },
        std::chrono::steady_clock::now() + replacementStartLimit);
    if (!ran) Log::accessibility().info("the accessibility thread is busy; the text is pasted instead");
    else if (!replaced) Log::accessibility().debug("no focused editable element took the text");
    return replaced;
}

}  // namespace quorlane
