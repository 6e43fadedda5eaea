#include "platform/accessibility/AtspiTabEnumerator.hpp"

#include <atspi/atspi.h>

#include <cmath>
#include <memory>
#include <optional>

#include "platform/accessibility/AtspiThread.hpp"

namespace quorlane {

namespace {

constexpr int tabGroupDepthLimit = 5;
constexpr double tabFrameTolerance = 2;

struct TabObjectUnref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using TabAccessible = std::unique_ptr<AtspiAccessible, TabObjectUnref>;

struct TabErrorSlot {
    GError* error = nullptr;
    ~TabErrorSlot() {
        if (error != nullptr) g_error_free(error);
    }
};

AtspiRole tabRole(AtspiAccessible* accessible) {
    TabErrorSlot error;
    return atspi_accessible_get_role(accessible, &error.error);
}

std::vector<TabAccessible> tabChildren(AtspiAccessible* accessible) {
    std::vector<TabAccessible> children;
    TabErrorSlot error;
    const gint count = atspi_accessible_get_child_count(accessible, &error.error);
    for (gint i = 0; i < count; ++i) {
        TabErrorSlot childError;
        TabAccessible child(atspi_accessible_get_child_at_index(accessible, i, &childError.error));
        if (child) children.push_back(std::move(child));
    }
    return children;
}

std::optional<std::string> tabText(gchar* text) {
    if (text == nullptr) return std::nullopt;
    std::string value(text);
    g_free(text);
    return value;
}

bool frameMatches(AtspiAccessible* accessible, const Rect& frame) {
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
    if (component == nullptr) return false;
    TabErrorSlot error;
    AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error.error);
    g_object_unref(component);
    if (extents == nullptr) return false;
    const bool close = std::abs(extents->x - frame.minX()) <= tabFrameTolerance &&
                       std::abs(extents->y - frame.minY()) <= tabFrameTolerance &&
                       std::abs(extents->width - frame.size.width) <= tabFrameTolerance &&
                       std::abs(extents->height - frame.size.height) <= tabFrameTolerance;
    g_free(extents);
    return close;
}

// The window's accessible: among its application's windows with the same title, the one whose
// extents match the frame, else the only one (window managers may count the decoration in).
TabAccessible windowAccessible(const WindowInfo& window) {
    TabAccessible desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    for (auto& application : tabChildren(desktop.get())) {
        TabErrorSlot pidError;
        if (static_cast<std::int32_t>(atspi_accessible_get_process_id(application.get(), &pidError.error)) != window.pid)
            continue;
        std::vector<TabAccessible> titled;
        for (auto& candidate : tabChildren(application.get())) {
            TabErrorSlot nameError;
            const auto name = tabText(atspi_accessible_get_name(candidate.get(), &nameError.error));
            if (window.title && !window.title->empty() && name != window.title) continue;
            if (frameMatches(candidate.get(), window.frame)) return std::move(candidate);
            titled.push_back(std::move(candidate));
        }
        if (titled.size() == 1) return std::move(titled.front());
    }
    return nullptr;
}

TabAccessible findTabList(AtspiAccessible* element, int depth) {
    if (tabRole(element) == ATSPI_ROLE_PAGE_TAB_LIST)
        return TabAccessible(static_cast<AtspiAccessible*>(g_object_ref(element)));
    if (depth > tabGroupDepthLimit) return nullptr;
    for (auto& child : tabChildren(element))
        if (auto found = findTabList(child.get(), depth + 1)) return found;
    return nullptr;
}

std::vector<TabAccessible> tabButtons(AtspiAccessible* list) {
    std::vector<TabAccessible> buttons;
    for (auto& child : tabChildren(list))
        if (tabRole(child.get()) == ATSPI_ROLE_PAGE_TAB) buttons.push_back(std::move(child));
    return buttons;
}

bool tabIsSelected(AtspiAccessible* tab) {
    AtspiStateSet* states = atspi_accessible_get_state_set(tab);
    if (states == nullptr) return false;
    // Toolkits mark the current tab selected, some (GTK's radio-like tabs) checked.
    const bool selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED) ||
                          atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    g_object_unref(states);
    return selected;
}

bool pressTab(AtspiAccessible* list, AtspiAccessible* tab, int index) {
    if (AtspiSelection* selection = atspi_accessible_get_selection_iface(list)) {
        TabErrorSlot error;
        const bool selected = atspi_selection_select_child(selection, index, &error.error) && error.error == nullptr;
        g_object_unref(selection);
        if (selected) return true;
    }
    if (AtspiAction* action = atspi_accessible_get_action_iface(tab)) {
        TabErrorSlot countError;
        const bool hasAction = atspi_action_get_n_actions(action, &countError.error) > 0;
        TabErrorSlot error;
        const bool pressed = hasAction && atspi_action_do_action(action, 0, &error.error) && error.error == nullptr;
        g_object_unref(action);
        return pressed;
    }
    return false;
}

}  // namespace

AtspiTabEnumerator::AtspiTabEnumerator(std::function<bool(const WindowInfo&)> raise) : raise_(std::move(raise)) {}

std::vector<TabInfo> AtspiTabEnumerator::tabs(const WindowInfo& window, std::stop_token stop) {
    std::vector<TabInfo> result;
    if (stop.stop_requested()) return result;
    AtspiThread::shared().run([&] {
        auto element = windowAccessible(window);
        if (!element) return;
        auto list = findTabList(element.get(), 0);
        if (!list) return;
        const auto buttons = tabButtons(list.get());
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            TabErrorSlot nameError;
            auto title = tabText(atspi_accessible_get_name(buttons[i].get(), &nameError.error)).value_or("");
            if (title.empty()) {
                TabErrorSlot descriptionError;
                title = tabText(atspi_accessible_get_description(buttons[i].get(), &descriptionError.error)).value_or("");
            }
            TabInfo tab;
            tab.windowID = window.windowID;
            tab.index = static_cast<std::int64_t>(i);
            tab.title = std::move(title);
            tab.isSelected = tabIsSelected(buttons[i].get());
            result.push_back(std::move(tab));
        }
    });
    return result;
}

bool AtspiTabEnumerator::selectTab(const TabInfo& tab, const WindowInfo& window) {
    if (raise_) raise_(window);
    bool pressed = false;
    AtspiThread::shared().run([&] {
        auto element = windowAccessible(window);
        if (!element) return;
        auto list = findTabList(element.get(), 0);
        if (!list) return;
        const auto buttons = tabButtons(list.get());
        if (tab.index < 0 || static_cast<std::size_t>(tab.index) >= buttons.size()) return;
        pressed = pressTab(list.get(), buttons[static_cast<std::size_t>(tab.index)].get(), tab.index);
    });
    return pressed;
}

}  // namespace quorlane
