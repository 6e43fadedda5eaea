// The settings window, the Rewrite Lab and the prompt template editor worked from the keyboard
// alone: real Tab presses on the test desktop, the focus read back over the accessibility bus.
// Each pane's Tab chain is walked once round; every stop is named, lies inside the window when it
// has the focus, and comes below the one before or beside it on its right; no tab lands in an
// editor; Escape closes a window and, inside a drop-down's open list, only the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/OwnDesktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_KeyboardWalkTests {

using namespace std::chrono_literals;

constexpr auto slowWait = 30s;

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    int bottom() const { return y + height; }
    int right() const { return x + width; }
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << box.width << "x" << box.height << "+" << box.x << "+" << box.y;
}

// A reference to an accessible, let go with it.
class Node {
public:
    Node() = default;
    explicit Node(AtspiAccessible* node) : node_(node) {}
    Node(const Node& other) : node_(other.node_ ? static_cast<AtspiAccessible*>(g_object_ref(other.node_)) : nullptr) {}
    Node& operator=(Node other) {
        std::swap(node_, other.node_);
        return *this;
    }
    ~Node() {
        if (node_) g_object_unref(node_);
    }
    AtspiAccessible* get() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const Node& other) const { return node_ == other.node_; }

private:
    AtspiAccessible* node_ = nullptr;
};

bool hasState(AtspiAccessible* node, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool has = states && atspi_state_set_contains(states, state);
    if (states) g_object_unref(states);
    return has;
}

std::string nameOf(AtspiAccessible* node) {
    gchar* name = atspi_accessible_get_name(node, nullptr);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

std::optional<Box> boxOf(AtspiAccessible* node) {
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (!component) return std::nullopt;
    std::optional<Box> box;
    if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        box = Box{rect->x, rect->y, rect->width, rect->height};
        g_free(rect);
    }
    g_object_unref(component);
    return box;
}

// The showing control of process `pid` that has the focus (a list, not its current item).
Node focusedNode(pid_t pid) {
    Node focused;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (!hasState(node, ATSPI_STATE_SHOWING)) return Walk::past;
        if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_LIST_ITEM) return Walk::past;
        if (hasState(node, ATSPI_STATE_FOCUSED)) {
            focused = Node(static_cast<AtspiAccessible*>(g_object_ref(node)));
            return Walk::stop;
        }
        return Walk::into;
    });
    return focused;
}

// The editable texts of process `pid` that hold a tab, by name.
std::vector<std::string> editorsHoldingATab(pid_t pid) {
    std::vector<std::string> found;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (!hasState(node, ATSPI_STATE_EDITABLE)) return Walk::into;
        if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
            gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
            if (content && std::string_view(content).find('\t') != std::string_view::npos) found.push_back(nameOf(node));
            g_free(content);
            g_object_unref(text);
        }
        return Walk::into;
    });
    return found;
}

bool sameBox(const std::optional<Box>& a, const std::optional<Box>& b) {
    if (!a || !b) return !a && !b;
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

// Presses `key` and waits until the focus leaves `at` and the control it reached stops moving (a
// scroll into view lands after the focus); that control, or nothing when the focus stayed. Waits
// on the focus, not on a time: one read of a long pane over the bus can take seconds on a busy
// machine, and a focus that never leaves is a trap whatever the wait.
Node pressAndFollow(pid_t pid, const std::string& key, const Node& at) {
    run({"xdotool", "key", key});
    Node next;
    if (!waitUntil(
            [&] {
                next = focusedNode(pid);
                return next && !(next == at);
            },
            slowWait, 30ms))
        return Node();
    // Two reads a poll apart that agree.
    std::optional<Box> last;
    bool read = false;
    waitUntil(
        [&] {
            const auto now = boxOf(next.get());
            const bool still = read && sameBox(now, last);
            last = now;
            read = true;
            return still;
        },
        slowWait, 30ms);
    return next;
}

// The name of the control of process `pid` with the focus; empty when none has it.
std::string focusedName(pid_t pid) {
    return focusedAccessible(pid).value_or(ShownAccessible{}).name;
}

// Whether the focus reaches the control named `name` in time.
bool focusReaches(pid_t pid, const std::string& name) {
    return waitUntil([&] { return focusedName(pid) == name; }, slowWait, 30ms);
}

// Whether a showing drop-down of process `pid` has its list open.
bool dropDownOpen(pid_t pid) {
    bool open = false;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (!hasState(node, ATSPI_STATE_SHOWING)) return Walk::past;
        if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_COMBO_BOX) return Walk::into;
        open = hasState(node, ATSPI_STATE_EXPANDED);
        return open ? Walk::stop : Walk::past;
    });
    return open;
}

// Whether the sidebar of process `pid` shows the pane `title` chosen, with the focus on the sidebar.
bool paneChosen(pid_t pid, const std::string& title) {
    bool chosen = false;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (!hasState(node, ATSPI_STATE_SHOWING)) return Walk::past;
        if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_LIST_ITEM) return Walk::into;
        if (nameOf(node) != title) return Walk::past;
        chosen = hasState(node, ATSPI_STATE_SELECTED);
        return Walk::stop;
    });
    const Node focused = focusedNode(pid);
    return chosen && focused && nameOf(focused.get()) == "Settings panes";
}

// One Tab press and where it took the focus, with where the stop before it is now.
struct Step {
    std::string name;
    AtspiRole role = ATSPI_ROLE_INVALID;
    Box box;
    Box previous;  // the stop the focus left, as it lies after the press
};

// Presses Tab (or `key`) until the focus comes back where it started, at most `limit` times; the
// steps, or a message on how the walk got stuck.
std::pair<std::vector<Step>, std::string> walkRound(pid_t pid, int limit, const std::string& key = "Tab") {
    std::vector<Step> steps;
    const Node start = focusedNode(pid);
    if (!start) return {steps, "nothing has the focus"};
    Node at = start;
    for (int press = 0; press < limit; ++press) {
        const Node next = pressAndFollow(pid, key, at);
        if (!next) {
            const Node now = focusedNode(pid);
            const auto active = run({"xdotool", "getactivewindow", "getwindowname"}).output;
            return {steps, "the focus stayed on \"" + nameOf(at.get()) + "\" after " + key + " (now on \"" +
                               (now ? nameOf(now.get()) : "nothing") + "\", the active window " + active + ")"};
        }
        Step step{nameOf(next.get()), atspi_accessible_get_role(next.get(), nullptr), boxOf(next.get()).value_or(Box{}),
                  boxOf(at.get()).value_or(Box{})};
        steps.push_back(std::move(step));
        if (next == start) return {steps, {}};
        at = next;
    }
    return {steps, "the focus did not come back to where it started"};
}

// Whether `box` lies inside `window` (a pixel or two of a frame may stick out).
bool inside(const Box& box, const WindowBox& window) {
    constexpr int slack = 3;
    return box.x >= window.x - slack && box.y >= window.y - slack && box.right() <= window.x + window.width + slack &&
           box.bottom() <= window.y + window.height + slack;
}

// Whether `next` is read after `previous` on the screen: below its middle, or on its row and to its right.
bool readAfter(const Box& previous, const Box& next) {
    const bool sameRow = next.y < previous.bottom() && previous.y < next.bottom();
    if (sameRow && next.x >= previous.right() - 2) return true;
    if (sameRow && next.x > previous.x && next.y >= previous.y) return true;  // a control beside a tall editor
    return next.y > previous.y + previous.height / 2;
}

std::string describe(const std::vector<Step>& steps) {
    std::ostringstream out;
    for (const Step& step : steps) out << "  \"" << step.name << "\" " << step.box << "\n";
    return out.str();
}

// Checks one round of the chain of the window `window`: `first` is the window's first stop, where
// the chain wraps, so the step onto it is not read as a step back up the screen.
void expectReadingOrder(const std::vector<Step>& steps, const WindowBox& window, const std::string& first,
                        const std::string& where) {
    for (const Step& step : steps) {
        EXPECT_FALSE(step.name.empty()) << where << ": an unnamed stop (role " << step.role << ") at " << step.box
                                        << "\n" << describe(steps);
        EXPECT_TRUE(inside(step.box, window)) << where << ": \"" << step.name << "\" has the focus at " << step.box
                                              << " outside the window's view";
        if (step.name == first) continue;
        EXPECT_TRUE(readAfter(step.previous, step.box))
            << where << ": \"" << step.name << "\" at " << step.box << " comes after a stop at " << step.previous
            << "\n" << describe(steps);
    }
}

std::set<std::string> namesOf(const std::vector<Step>& steps) {
    std::set<std::string> names;
    for (const Step& step : steps) names.insert(step.name);
    return names;
}

WindowBox waitForWindow(const std::string& name, const ShellHarness& shell) {
    std::optional<WindowBox> window;
    waitUntil([&] { return (window = findWindow({"--name", "^" + name + "$"})).has_value(); }, slowWait, 100ms);
    if (!window) ADD_FAILURE() << "no window \"" << name << "\"\n" << shell.log();
    return window.value_or(WindowBox{});
}

// The window of process `pid` titled `name` where the application draws it (xdotool's position
// counts the window manager's frame in); nothing while the application shows none.
std::optional<WindowBox> drawnWindow(pid_t pid, const std::string& name, WindowBox window) {
    std::optional<Box> drawn;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        const AtspiRole role = atspi_accessible_get_role(node, nullptr);
        if (role == ATSPI_ROLE_APPLICATION) return Walk::into;
        if (nameOf(node) == name && hasState(node, ATSPI_STATE_SHOWING)) drawn = boxOf(node);
        return drawn ? Walk::stop : Walk::past;  // windows are the application's children
    });
    if (!drawn) return std::nullopt;
    window.x = drawn->x;
    window.y = drawn->y;
    window.width = drawn->width;
    window.height = drawn->height;
    return window;
}

// Clicks the showing accessible of `role` named `name`; false when none shows in time.
bool clickNamed(pid_t pid, AtspiRole role, const std::string& name) {
    std::vector<ShownAccessible> found;
    if (!waitUntil(
            [&] {
                found = showingAccessibles(pid, role, [&](std::string_view n) { return n == name; });
                return !found.empty();
            },
            slowWait, 100ms))
        return false;
    clickAt(found.front().centreX(), found.front().centreY());
    return true;
}

// The application, onboarded, started with the accessibility bus it can reach.
class KeyboardWalk : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    }

    // Started by each test, after it has chosen its desktop.
    void start() {
        shell.markOnboarded();
        // Qt joins the accessibility registry only when it finds the bus through the session bus.
        auto started = shell.start({}, {"-u AT_SPI_BUS_ADDRESS"});
        ASSERT_TRUE(started) << started.error();
        process.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("launched (version ", slowWait)) << shell.log();
    }

    ShellHarness shell;
    std::optional<Subprocess> process;
};

struct PaneWalk {
    const char* title;
    std::vector<const char*> actions;  // what Tab must reach on the pane
};

TEST_F(KeyboardWalk, EverySettingsPaneFollowsTheScreenAndEscapeClosesTheWindow) {
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    WindowBox window = waitForWindow("Quorlane Settings", shell);
    ASSERT_FALSE(window.id.empty());
    run({"xdotool", "windowactivate", "--sync", window.id});
    std::optional<WindowBox> drawn;
    ASSERT_TRUE(waitUntil(
        [&] { return (drawn = drawnWindow(process->pid(), "Quorlane Settings", window)).has_value(); }, slowWait, 100ms));
    window = *drawn;

    const std::vector<PaneWalk> panes{
        {"General", {"Refresh", "Show in File Manager", "Settings panes"}},
        {"Gestures", {}},
        {"Dictation",
         {"Enable dictation", "Vocabulary preview input", "Apply vocabulary", "Import vocabulary…", "Export vocabulary…",
          "Test microphone", "Check speech readiness", "Add profile…"}},
        {"Search", {}},
        {"Models", {}},
    };
    for (const PaneWalk& pane : panes) {
        SCOPED_TRACE(pane.title);
        ASSERT_TRUE(clickNamed(process->pid(), ATSPI_ROLE_LIST_ITEM, pane.title)) << "no sidebar row " << pane.title;
        ASSERT_TRUE(waitUntil([&] { return paneChosen(process->pid(), pane.title); }, slowWait, 30ms))
            << "the click did not choose " << pane.title;
        const auto [steps, stuck] = walkRound(process->pid(), 250);
        ASSERT_TRUE(stuck.empty()) << stuck << "\n" << describe(steps);
        expectReadingOrder(steps, window, "Refresh", pane.title);
        const auto names = namesOf(steps);
        for (const char* action : pane.actions)
            EXPECT_TRUE(names.contains(action)) << "Tab never reached " << action << "\n" << describe(steps);
        if (std::string_view(pane.title) == "Dictation") {
            // Backwards the chain is the same round the other way.
            const auto [back, backStuck] = walkRound(process->pid(), 250, "shift+Tab");
            EXPECT_TRUE(backStuck.empty()) << backStuck;
            EXPECT_EQ(back.size(), steps.size()) << "forwards:\n" << describe(steps) << "backwards:\n" << describe(back);
            // The foot of the pane, brought into view by the focus alone.
            Node at = focusedNode(process->pid());
            for (int press = 0; press < 250 && at && nameOf(at.get()) != "Add profile…"; ++press)
                at = pressAndFollow(process->pid(), "shift+Tab", at);
            EXPECT_EQ(at ? nameOf(at.get()) : "<nothing>", "Add profile…");
            EXPECT_TRUE(keepScreenshot("settings-dictation-focus-add-profile.png"));
        }
    }
    EXPECT_EQ(editorsHoldingATab(process->pid()), std::vector<std::string>{});

    // The toolbar's buttons are stops that Space presses, and Refresh has its key as well.
    const auto refreshes = [&] {
        const std::string log = shell.log();
        std::size_t count = 0;
        for (std::size_t at = log.find("reason=userRefresh"); at != std::string::npos;
             at = log.find("reason=userRefresh", at + 1))
            ++count;
        return count;
    };
    Node at = focusedNode(process->pid());
    for (int press = 0; press < 3 && at && nameOf(at.get()) != "Refresh"; ++press)
        at = pressAndFollow(process->pid(), "shift+Tab", at);
    ASSERT_EQ(focusedAccessible(process->pid()).value_or(ShownAccessible{}).name, "Refresh");
    EXPECT_TRUE(keepScreenshot("settings-toolbar-focus-refresh.png"));
    std::size_t before = refreshes();
    run({"xdotool", "key", "space"});
    EXPECT_TRUE(waitUntil([&] { return refreshes() > before; }, slowWait, 100ms)) << "Space on Refresh did nothing";
    before = refreshes();
    run({"xdotool", "key", "F5"});
    EXPECT_TRUE(waitUntil([&] { return refreshes() > before; }, slowWait, 100ms)) << "F5 did not refresh";

    // Escape in a drop-down's open list closes the list; the next closes the window, as Ctrl+W does.
    ASSERT_TRUE(clickNamed(process->pid(), ATSPI_ROLE_LIST_ITEM, "Gestures"));
    ASSERT_TRUE(waitUntil([&] { return paneChosen(process->pid(), "Gestures"); }, slowWait, 30ms));
    const auto combos = showingAccessibles(process->pid(), ATSPI_ROLE_COMBO_BOX, [](std::string_view) { return true; });
    ASSERT_FALSE(combos.empty());
    clickAt(combos.front().centreX(), combos.front().centreY());
    ASSERT_TRUE(waitUntil([&] { return dropDownOpen(process->pid()); }, slowWait, 30ms)) << "the click opened no list";
    run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !dropDownOpen(process->pid()); }, slowWait, 30ms)) << "Escape left the list open";
    // The window must stay: a bounded look for a close that does not come.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(findWindow({"--name", "^Quorlane Settings$"}).has_value()) << "Escape in a drop-down closed the window";
    run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(waitUntil([] { return !findWindow({"--name", "^Quorlane Settings$"}); }, slowWait, 100ms))
        << "Escape left the settings window open";
    // Closed, not lost: it opens again at once.
    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    EXPECT_FALSE(waitForWindow("Quorlane Settings", shell).id.empty());
    EXPECT_EQ(process->stop(10s), 0) << shell.log();
}

TEST_F(KeyboardWalk, RewriteLabPromptsLetTabGoAndEscapeClosesTheTemplateEditorThenTheLab) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Rewrite Lab…"}).value_or(""), "ok\n") << shell.log();
    const WindowBox lab = waitForWindow("Rewrite Lab — live model", shell);
    ASSERT_FALSE(lab.id.empty());
    run({"xdotool", "windowactivate", "--sync", lab.id});

    // Tab leaves the system prompt for the next control; Ctrl+Tab types a tab where one is wanted.
    ASSERT_TRUE(clickNamed(process->pid(), ATSPI_ROLE_TEXT, "System prompt")) << "the Lab's prompt editor has no name";
    ASSERT_TRUE(focusReaches(process->pid(), "System prompt")) << focusedName(process->pid());
    run({"xdotool", "key", "Tab"});
    waitUntil([&] { return focusedName(process->pid()) != "System prompt"; }, slowWait, 30ms);
    EXPECT_NE(focusedName(process->pid()), "System prompt");
    EXPECT_EQ(editorsHoldingATab(process->pid()), std::vector<std::string>{});
    const auto [steps, stuck] = walkRound(process->pid(), 120);
    EXPECT_TRUE(stuck.empty()) << stuck << "\n" << describe(steps);
    EXPECT_EQ(editorsHoldingATab(process->pid()), std::vector<std::string>{});
    for (const Step& step : steps)
        EXPECT_FALSE(step.name.empty()) << "an unnamed stop (role " << step.role << ") at " << step.box << "\n"
                                        << describe(steps);

    // The template editor: its text lets Tab go to Done, and Escape closes it and leaves the Lab.
    ASSERT_TRUE(clickNamed(process->pid(), ATSPI_ROLE_PUSH_BUTTON, "Edit template…"));
    const WindowBox editor = waitForWindow("Transcript prompt template", shell);
    ASSERT_FALSE(editor.id.empty());
    ASSERT_TRUE(clickNamed(process->pid(), ATSPI_ROLE_TEXT, "Transcript prompt template"));
    ASSERT_TRUE(focusReaches(process->pid(), "Transcript prompt template")) << focusedName(process->pid());
    run({"xdotool", "key", "Tab"});
    waitUntil([&] { return focusedName(process->pid()) != "Transcript prompt template"; }, slowWait, 30ms);
    EXPECT_EQ(focusedName(process->pid()), "Done");
    EXPECT_EQ(editorsHoldingATab(process->pid()), std::vector<std::string>{});
    EXPECT_TRUE(keepScreenshot("template-editor-focus-on-done.png"));
    run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(waitUntil([] { return !findWindow({"--name", "^Transcript prompt template$"}); }, slowWait, 100ms))
        << "Escape left the template editor open";
    EXPECT_TRUE(findWindow({"--name", "^Rewrite Lab — live model$"}).has_value());
    run({"xdotool", "windowactivate", "--sync", lab.id});
    ASSERT_TRUE(clickNamed(process->pid(), ATSPI_ROLE_TEXT, "System prompt"));
    ASSERT_TRUE(focusReaches(process->pid(), "System prompt")) << focusedName(process->pid());
    run({"xdotool", "key", "ctrl+Tab"});
    waitUntil([&] { return !editorsHoldingATab(process->pid()).empty(); }, slowWait, 30ms);
    EXPECT_EQ(editorsHoldingATab(process->pid()), std::vector<std::string>{"System prompt"});
    run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(waitUntil([] { return !findWindow({"--name", "^Rewrite Lab — live model$"}); }, slowWait, 100ms))
        << "Escape left the Rewrite Lab open";
    EXPECT_EQ(process->stop(10s), 0) << shell.log();
}

}  // namespace e2e_KeyboardWalkTests
using namespace e2e_KeyboardWalkTests;
}  // namespace quorlane::e2e
