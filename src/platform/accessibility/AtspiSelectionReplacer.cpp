#include "platform/accessibility/AtspiSelectionReplacer.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "base/Log.hpp"
#include "platform/accessibility/AtspiElement.hpp"
#include "platform/accessibility/AtspiFocusSearch.hpp"
#include "platform/accessibility/AtspiFocusTracker.hpp"
#include "platform/accessibility/AtspiTextUnits.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

// The search, when the focus events have not named the element, and the replacement itself.
constexpr auto replacementSearchLimit = std::chrono::milliseconds(500);
constexpr auto replacementLimit = std::chrono::milliseconds(500);
constexpr auto unansweredChangeWait = std::chrono::milliseconds(10);
// How long a take waits for the AT-SPI thread to be free before it pastes instead.
constexpr auto replacementStartLimit = std::chrono::milliseconds(500);

// How long an element that answered a change may take to show it in its text (a browser hands
// the change on to the page's process), and how often it is read meanwhile.
constexpr auto changeShownWait = std::chrono::milliseconds(500);
constexpr auto changeShownPoll = std::chrono::milliseconds(20);
// Each read of the text while waiting, so that the last one may still be answered.
constexpr auto changeReadLimit = std::chrono::milliseconds(150);

enum class Replaced { no, yes };

bool offersEditableText(const AtspiElement& element, AtspiDeadline deadline) {
    const auto names = element.interfaces(deadline);
    return names && std::find(names->begin(), names->end(), "org.a11y.atspi.EditableText") != names->end() &&
           std::find(names->begin(), names->end(), "org.a11y.atspi.Text") != names->end();
}

AtspiDeadline readBy(AtspiDeadline end) {
    return std::max(end, std::chrono::steady_clock::now() + changeReadLimit);
}

// What the element's text shows after it answered yes to a change. An answer is no proof: a
// Firefox page answers yes to an insertion and keeps its text as it was.
enum class Shown {
    yes,        // the change is in the text
    unchanged,  // the text is as it was before the change: nothing went in
    otherwise,  // the text changed, not as asked (the application took something)
    unknown,    // the text could not be read
};

// Reads the text for up to changeShownWait until `shown` holds; then whether the character count
// is still `countBefore`.
template <class Holds>
Shown awaitShown(const AtspiElement& element, int countBefore, Holds shown) {
    const auto end = std::chrono::steady_clock::now() + changeShownWait;
    for (;;) {
        const auto now = shown(readBy(end));
        if (now == Shown::yes || now == Shown::unknown) return now;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(changeShownPoll);
    }
    const auto count = element.characterCount(readBy(end));
    if (!count) return Shown::unknown;
    return *count == countBefore ? Shown::unchanged : Shown::otherwise;
}

// The change once it is sent. Refused: not done. Not answered in time: it may still be carried
// out when the application wakes, so it counts as done and nothing else is typed. Answered yes:
// done only when the text shows it (or the text changed otherwise, or cannot be read: pasting
// then could put the text in twice).
Replaced changeTaken(const std::expected<bool, AtspiCallError>& answer, const char* change,
                     const std::function<Shown()>& shown) {
    auto& log = Log::accessibility();
    if (!answer) {
        if (answer.error() != AtspiCallError::timedOut) return Replaced::no;
        log.info("the focused element did not answer the {} in time; it counts as made", change);
        return Replaced::yes;
    }
    if (!*answer) return Replaced::no;
    switch (shown()) {
        case Shown::yes: return Replaced::yes;
        case Shown::unchanged:
            log.warn("the focused element answered the {} but its text did not change", change);
            return Replaced::no;
        case Shown::otherwise:
            log.info("the focused element changed its text otherwise than asked on the {}", change);
            return Replaced::yes;
        case Shown::unknown:
            log.info("the focused element answered the {}; its text could not be read back", change);
            return Replaced::yes;
    }
    std::unreachable();
}

Replaced replaceIn(const AtspiElement& element, const std::string& text, AtspiDeadline deadline) {
    const auto states = element.states(deadline);
    if (!states || !states->has(AtspiElementState::editable) || !offersEditableText(element, deadline)) return Replaced::no;

    // The length and offsets as this application's bridge counts them. Where that is not known,
    // only a text every count agrees on goes in this way: a length read in another unit inserts
    // whatever memory follows the text, or cuts it.
    const auto toolkit = element.toolkitName(deadline);
    auto units = toolkit ? AtspiTextUnits::forToolkit(*toolkit) : std::nullopt;
    if (!units) {
        if (!AtspiTextUnits::countedAlike(text)) {
            Log::accessibility().info("the focused element's toolkit ({}) is not known to count text one way; the take "
                                      "is pasted instead",
                                      toolkit ? *toolkit : std::string("not named"));
            return Replaced::no;
        }
        units = AtspiTextUnits{};
    }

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
    // The count the change is checked against: what the element holds before it.
    const auto countBefore = element.characterCount(deadline);
    if (!countBefore) return Replaced::no;
    int count = *countBefore;
    // From here on the element changes; the deadline no longer decides whether it did.
    auto sendBy = std::chrono::steady_clock::now() + AtspiBus::callTimeoutLimit;
    if (range && range->second > range->first) {
        const auto deleted = element.deleteText(range->first, range->second, sendBy);
        const int expected = count - (range->second - range->first);
        const auto taken = changeTaken(deleted, "deletion", [&] {
            return awaitShown(element, count, [&](AtspiDeadline by) {
                const auto now = element.characterCount(by);
                if (!now) return now.error() == AtspiCallError::timedOut ? Shown::unknown : Shown::unchanged;
                return *now == expected ? Shown::yes : Shown::unchanged;
            });
        });
        // Nothing is changed yet: the paste replaces the selection.
        if (taken == Replaced::no) return Replaced::no;
        count = expected;
        // A hung application gets the text queued behind the deletion without a second wait.
        if (!deleted) sendBy = std::chrono::steady_clock::now() + unansweredChangeWait;
    }
    const auto characters = static_cast<int>(AtspiTextUnits::count(text, units->offsets));
    const auto length = static_cast<int>(AtspiTextUnits::count(text, units->insertLength));
    const auto inserted = element.insertText(*position, text, length, sendBy);
    // In only when the element holds the text where it was put and nothing more: a bridge that
    // read the length otherwise puts stray characters after it.
    const auto taken = changeTaken(inserted, "insertion", [&] {
        return awaitShown(element, count, [&](AtspiDeadline by) {
            const auto now = element.text(*position, *position + characters, by);
            if (!now) return now.error() == AtspiCallError::timedOut ? Shown::unknown : Shown::unchanged;
            if (*now != text) return Shown::unchanged;
            const auto total = element.characterCount(by);
            if (!total) return total.error() == AtspiCallError::timedOut ? Shown::unknown : Shown::unchanged;
            return *total == count + characters ? Shown::yes : Shown::unchanged;
        });
    });
    if (taken == Replaced::yes && inserted)
        (void)element.setCaretOffset(*position + characters, std::chrono::steady_clock::now() + AtspiBus::callTimeoutLimit);
    return taken;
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
