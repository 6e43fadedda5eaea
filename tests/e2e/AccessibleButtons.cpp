/*
 * Finds a process's controls through AT-SPI and operates them with xdotool. The lookups share one
 * depth-first walk, which first tries the accessibility bus and then calls a visitor whose answer
 * steers it; the visitors filter by role, name or focus and turn a node into plain data while its
 * reference is still held. Clicking a button polls such a lookup until it gives a centre, then
 * clicks there. Opening the settings pane uses the control socket and window searches instead of
 * the walk.
 */
#include "e2e/AccessibleButtons.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "e2e/Desktop.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {

using namespace std::chrono_literals;

namespace e2e_AccessibleButtons {

// Whether the accessibility bus the test process was given takes connections; empty when it
// does, else why not. libatspi ends the whole test process when it cannot connect (and the
// programs the test started would lose their owner), so the bus is tried before each walk.
std::string busRefusal() {
    const std::string address = environment("AT_SPI_BUS_ADDRESS");
    const auto at = address.find("path=");
    // An address of another form cannot be tried here, so it counts as no refusal and the walk
    // goes ahead.
    if (!address.starts_with("unix:") || at == std::string::npos) return {};
    // For "unix:path=/tmp/bus,guid=1" `at` is 5, so the path starts at 10 and ends before the
    // comma. Without a comma the count is huge and substr cuts it at the end of the string.
    const std::string path = address.substr(at + 5, address.find(',', at) - (at + 5));
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    // A path that fills the whole array is turned away too, because the zeroed structure must keep
    // a null byte after the copied text.
    if (path.size() >= sizeof where.sun_path) return {};
    std::memcpy(where.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    // errno is saved before the close, which could overwrite it and give the message the wrong
    // reason.
    const int error = errno;
    ::close(fd);
    return connected ? std::string() : "the accessibility bus " + address + " takes no connection: " + std::strerror(error);
}

}  // namespace e2e_AccessibleButtons

void walkAccessibles(pid_t pid, const std::function<Walk(AtspiAccessible*)>& visit) {
    // A refusal marks the test as failed but returns normally, so callers just see that nothing
    // was found.
    if (const auto refusal = e2e_AccessibleButtons::busRefusal(); !refusal.empty()) {
        ADD_FAILURE() << refusal;
        return;
    }
    atspi_init();
    bool stopped = false;
    // The lambda gets itself as `self` in order to recurse. `stopped` is shared by all levels, so
    // one stop ends the loops of every ancestor and the loop over applications, whereas `past`
    // skips only the children of this node.
    const auto descend = [&](auto& self, AtspiAccessible* node, int depth) -> void {
        // The application is depth 0, so nodes at depth 40 are still visited and their children
        // are not.
        if (depth > 40) return;
        const Walk next = visit(node);
        if (next == Walk::stop) stopped = true;
        if (next != Walk::into) return;
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count && !stopped; ++i)
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                self(self, child, depth + 1);
                // The reference goes once the subtree is done, so a visitor that wants to keep a
                // node must take its own.
                g_object_unref(child);
            }
    };
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const int applications = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < applications && !stopped; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        // An application may quit between the count and this call; it is skipped and the others
        // are still searched.
        if (!application) continue;
        // The loop goes on after a match, so several applications registered under the same
        // process are all walked.
        if (static_cast<pid_t>(atspi_accessible_get_process_id(application, nullptr)) == pid) descend(descend, application, 0);
        g_object_unref(application);
    }
    g_object_unref(desktop);
}

std::optional<ShownAccessible> onScreen(AtspiAccessible* node) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    // A node whose states cannot be read counts as not showing.
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states) g_object_unref(states);
    AtspiComponent* component = showing ? atspi_accessible_get_component_iface(node) : nullptr;
    if (!component) return std::nullopt;
    std::optional<ShownAccessible> shown;
    if (AtspiRect* box = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        // The two empty braces are the name and description, filled in below once the extents are
        // known.
        shown = ShownAccessible{{}, {}, box->x, box->y, box->width, box->height};
        g_free(box);
    }
    g_object_unref(component);
    if (shown) {
        gchar* name = atspi_accessible_get_name(node, nullptr);
        if (name) shown->name = name;
        g_free(name);
        gchar* description = atspi_accessible_get_description(node, nullptr);
        if (description) shown->description = description;
        g_free(description);
    }
    return shown;
}

namespace {

// Whether `node` has `role` and a name that `wanted` accepts.
bool matches(AtspiAccessible* node, AtspiRole role, const std::function<bool(std::string_view)>& wanted) {
    // The role is compared first, so the name is fetched only for nodes of the right kind.
    if (atspi_accessible_get_role(node, nullptr) != role) return false;
    gchar* name = atspi_accessible_get_name(node, nullptr);
    // `wanted` is not called for a missing name, and it must not keep the view it gets, since the
    // text is freed right after.
    const bool accepted = name && wanted(name);
    g_free(name);
    return accepted;
}

}  // namespace

std::vector<ShownAccessible> showingAccessibles(pid_t pid, AtspiRole role,
                                                const std::function<bool(std::string_view)>& wanted) {
    std::vector<ShownAccessible> found;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (matches(node, role, wanted))
            if (auto shown = onScreen(node)) found.push_back(std::move(*shown));
        // A match does not end the descent, so accessibles nested in a match are found too, listed
        // after it.
        return Walk::into;
    });
    return found;
}

std::optional<ShownAccessible> focusedAccessible(pid_t pid) {
    std::optional<ShownAccessible> focused;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        // Passing the item by also leaves out whatever lies inside it.
        if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_LIST_ITEM) return Walk::past;
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        const bool has = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        if (states) g_object_unref(states);
        // A focused node that is not showing leaves the result empty, and the search continues
        // among its children.
        if (has) focused = onScreen(node);
        return focused ? Walk::stop : Walk::into;
    });
    return focused;
}

std::optional<std::pair<int, int>> buttonCentre(pid_t pid, std::string_view prefix) {
    std::optional<std::pair<int, int>> centre;
    const auto startsWithPrefix = [prefix](std::string_view name) { return name.starts_with(prefix); };
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (matches(node, ATSPI_ROLE_PUSH_BUTTON, startsWithPrefix))
            if (const auto shown = onScreen(node)) centre = std::pair{shown->centreX(), shown->centreY()};
        // A matching button that is not showing sets no centre, so a later one with the same
        // prefix can still be found.
        return centre ? Walk::stop : Walk::into;
    });
    return centre;
}

void clickAt(int x, int y) { run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

bool clickButtonWhenShowing(pid_t pid, std::string_view prefix, std::chrono::milliseconds timeout) {
    std::optional<std::pair<int, int>> button;
    // The predicate stores the centre it found, so the click uses the position from the successful
    // poll without a second walk.
    if (!waitUntil([&] { return (button = buttonCentre(pid, prefix)).has_value(); }, timeout)) return false;
    clickAt(button->first, button->second);
    return true;
}

std::expected<WindowBox, std::string> openModelsPane(const ShellHarness& shell) {
    if (!shell.control({"url quorlane://mm/open"})) return std::unexpected("the control socket did not take the settings URL");
    std::optional<WindowBox> settings;
    if (!waitUntil([&] { return (settings = findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, 10s))
        return std::unexpected("no settings window");
    // The Models pane is the sidebar's last row.
    run({"xdotool", "windowactivate", "--sync", settings->id});
    // The point is measured from the window's own corner, unlike the screen coordinates used by
    // `clickAt`.
    run({"xdotool", "mousemove", "--window", settings->id, "60", "12", "click", "1"});
    // The pause gives the application time to handle the click before End arrives, as the key acts
    // on whatever has the focus then.
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "key", "End"});
    // This box was read before the window was activated, so a later move would not show in it.
    return *settings;
}

}  // namespace quorlane::e2e
