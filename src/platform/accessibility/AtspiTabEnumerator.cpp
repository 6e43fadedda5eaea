/*
 * Reads and presses tabs by one descent through the accessible tree: desktop, application, window,
 * tab list, tab buttons. Both public methods walk it anew on the AT-SPI thread and keep no
 * accessible between calls, so a tab is found again only by its position among the page tabs. One
 * deadline, set when the work starts, is shared by the whole descent. A step that finds nothing
 * ends the work with no tabs or false.
 */
#include "platform/accessibility/AtspiTabEnumerator.hpp"

#include <chrono>
#include <cmath>
#include <optional>

#include "platform/accessibility/AtspiElement.hpp"
#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

// Checked after the role and before going deeper: an element at depth 5 still has its children
// looked at, one at depth 6 is only tested for being the list itself.
constexpr int tabGroupDepthLimit = 5;
constexpr double tabFrameTolerance = 2;
// One window's tabs, or pressing one: a hung application holds the AT-SPI thread no longer.
constexpr auto tabOperationLimit = std::chrono::milliseconds(1000);

std::vector<AtspiElement> tabChildren(const AtspiElement& accessible, AtspiDeadline deadline) {
    std::vector<AtspiElement> children;
    auto references = accessible.children(deadline);
    if (!references) return children;
    for (auto& reference : *references) children.emplace_back(accessible.bus(), std::move(reference));
    return children;
}

// Each of the four values is compared on its own, the limit included: for a frame at x 100,
// extents at 102 pass and at 103 do not.
bool frameMatches(const AtspiElement& accessible, const Rect& frame, AtspiDeadline deadline) {
    const auto extents = accessible.extents(deadline);
    if (!extents) return false;
    return std::abs(extents->x - frame.minX()) <= tabFrameTolerance &&
           std::abs(extents->y - frame.minY()) <= tabFrameTolerance &&
           std::abs(extents->width - frame.size.width) <= tabFrameTolerance &&
           std::abs(extents->height - frame.size.height) <= tabFrameTolerance;
}

// The window's accessible: among its application's windows with the same title, the one whose
// extents match the frame, else the only one (window managers may count the decoration in).
std::optional<AtspiElement> windowAccessible(AtspiBus& bus, const WindowInfo& window, AtspiDeadline deadline) {
    for (auto& application : tabChildren(AtspiElement(bus, AtspiElement::desktop()), deadline)) {
        if (application.processID(deadline) != window.pid) continue;
        std::vector<AtspiElement> titled;
        for (auto& candidate : tabChildren(application, deadline)) {
            const auto name = candidate.name(deadline);
            if (window.title && !window.title->empty() && (!name || *name != *window.title)) continue;
            if (frameMatches(candidate, window.frame, deadline)) return std::move(candidate);
            titled.push_back(std::move(candidate));
        }
        // With two or more candidates and no matching frame nothing tells which is meant, so none
        // of them is taken.
        if (titled.size() == 1) return std::move(titled.front());
    }
    return std::nullopt;
}

bool hasRole(const AtspiElement& accessible, AtspiElementRole role, AtspiDeadline deadline) {
    const auto found = accessible.role(deadline);
    return found && *found == static_cast<std::uint32_t>(role);
}

// Depth first, so a list deep under the first child wins over a shallow one under the second. The
// deadline is checked before each descent, which ends the walk of a large tree even when every
// call answers quickly.
std::optional<AtspiElement> findTabList(const AtspiElement& element, int depth, AtspiDeadline deadline) {
    if (hasRole(element, AtspiElementRole::pageTabList, deadline)) return element;
    if (depth > tabGroupDepthLimit || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    for (auto& child : tabChildren(element, deadline))
        if (auto found = findTabList(child, depth + 1, deadline)) return found;
    return std::nullopt;
}

std::vector<AtspiElement> tabButtons(const AtspiElement& list, AtspiDeadline deadline) {
    std::vector<AtspiElement> buttons;
    for (auto& child : tabChildren(list, deadline))
        if (hasRole(child, AtspiElementRole::pageTab, deadline)) buttons.push_back(std::move(child));
    return buttons;
}

bool tabIsSelected(const AtspiElement& tab, AtspiDeadline deadline) {
    const auto states = tab.states(deadline);
    // Toolkits mark the current tab selected, some (GTK's radio-like tabs) checked.
    return states && (states->has(AtspiElementState::selected) || states->has(AtspiElementState::checked));
}

bool pressTab(const AtspiElement& list, const AtspiElement& tab, int index, AtspiDeadline deadline) {
    // An error and a plain false are treated alike: both go on to the tab's first action.
    if (const auto selected = list.selectChild(index, deadline); selected && *selected) return true;
    const auto actions = tab.actionCount(deadline);
    if (!actions || *actions <= 0) return false;
    const auto pressed = tab.doAction(0, deadline);
    return pressed && *pressed;
}

std::optional<AtspiElement> tabListOf(AtspiBus& bus, const WindowInfo& window, AtspiDeadline deadline) {
    const auto element = windowAccessible(bus, window, deadline);
    if (!element) return std::nullopt;
    return findTabList(*element, 0, deadline);
}

}  // namespace

AtspiTabEnumerator::AtspiTabEnumerator(std::function<bool(const WindowInfo&)> raise) : raise_(std::move(raise)) {}

std::vector<TabInfo> AtspiTabEnumerator::tabs(const WindowInfo& window, std::stop_token stop) {
    std::vector<TabInfo> result;
    if (stop.stop_requested()) return result;
    // Bounds only the wait for the thread to be free; the work sets its own deadline once it
    // starts, so a call can take about two seconds: one queued, one working.
    const auto startBy = std::chrono::steady_clock::now() + tabOperationLimit;
    (void)AtspiThread::shared().run([&] {
        const auto deadline = std::chrono::steady_clock::now() + tabOperationLimit;
        const auto list = tabListOf(AtspiThread::shared().bus(), window, deadline);
        if (!list) return;
        const auto buttons = tabButtons(*list, deadline);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            // A failed read counts as an empty name. A tab with neither name nor description is
            // still listed, so the indexes after it stay in step with what selectTab counts.
            auto title = buttons[i].name(deadline).value_or("");
            if (title.empty()) title = buttons[i].description(deadline).value_or("");
            TabInfo tab;
            tab.windowID = window.windowID;
            tab.index = static_cast<std::int64_t>(i);
            tab.title = std::move(title);
            tab.isSelected = tabIsSelected(buttons[i], deadline);
            result.push_back(std::move(tab));
        }
    }, startBy);
    return result;
}

bool AtspiTabEnumerator::selectTab(const TabInfo& tab, const WindowInfo& window) {
    // Runs on the calling thread before the work is queued; its result is not looked at, so the
    // press is tried either way.
    if (raise_) raise_(window);
    bool pressed = false;
    const auto startBy = std::chrono::steady_clock::now() + tabOperationLimit;
    (void)AtspiThread::shared().run([&] {
        const auto deadline = std::chrono::steady_clock::now() + tabOperationLimit;
        const auto list = tabListOf(AtspiThread::shared().bus(), window, deadline);
        if (!list) return;
        const auto buttons = tabButtons(*list, deadline);
        // The tabs are read again here, so an index from an earlier call may lie past the end:
        // with three tabs left, index 3 gives false.
        if (tab.index < 0 || static_cast<std::size_t>(tab.index) >= buttons.size()) return;
        pressed = pressTab(*list, buttons[static_cast<std::size_t>(tab.index)], static_cast<int>(tab.index), deadline);
    }, startBy);
    return pressed;
}

}  // namespace quorlane
