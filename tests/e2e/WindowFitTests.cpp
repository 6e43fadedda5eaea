// Every window on a small screen (1024×600) and at twice the scale (1600×1000 at
// QT_SCALE_FACTOR=2): the window manager's frame stays on the screen, title bar included; the
// screenshots are kept. Then every control of those windows read over the accessibility bus as a
// screen reader reads it: each focusable control has a name, the modifier-key buttons an on/off
// state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_WindowFitTests {

using namespace std::chrono_literals;

constexpr auto slowWait = 30s;

// The display the test's own X clients (xdotool, xprop, screenshots) talk to, put back after.
class DisplayOverride {
public:
    explicit DisplayOverride(const std::string& display) : saved_(environment("DISPLAY")) {
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayOverride() { setenv("DISPLAY", saved_.c_str(), 1); }
    DisplayOverride(const DisplayOverride&) = delete;
    DisplayOverride& operator=(const DisplayOverride&) = delete;

private:
    std::string saved_;
};

// The window with its window-manager frame, on the root window.
std::optional<WindowBox> framed(const WindowBox& window) {
    // xwininfo, not xdotool: xdotool counts a dialog's place inside its frame twice.
    const auto info = run({"xwininfo", "-id", window.id});
    if (info.exitCode != 0) return std::nullopt;
    std::optional<WindowBox> box = window;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
        const int value = std::atoi(line.c_str() + colon + 1);
        if (key == "Absolute upper-left X") box->x = value;
        if (key == "Absolute upper-left Y") box->y = value;
        if (key == "Width") box->width = value;
        if (key == "Height") box->height = value;
    }
    const auto extents = run({"xprop", "-id", window.id, "_NET_FRAME_EXTENTS"});
    const auto equals = extents.output.find('=');
    if (equals == std::string::npos) return box;
    int left = 0, right = 0, top = 0, bottom = 0;
    char comma = 0;
    std::istringstream numbers(extents.output.substr(equals + 1));
    numbers >> left >> comma >> right >> comma >> top >> comma >> bottom;
    box->x -= left;
    box->y -= top;
    box->width += left + right;
    box->height += top + bottom;
    return box;
}

std::string describe(const WindowBox& box) {
    return std::to_string(box.width) + "x" + std::to_string(box.height) + "+" + std::to_string(box.x) + "+" +
           std::to_string(box.y);
}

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

std::string roleOf(AtspiAccessible* node) {
    gchar* role = atspi_accessible_get_role_name(node, nullptr);
    std::string text = role ? role : "";
    g_free(role);
    return text;
}

// Presses the first accessible of `role` named `name` through its own action, wherever it is
// scrolled to; false when there is none in time.
bool press(pid_t pid, AtspiRole role, const std::string& name) {
    bool pressed = false;
    waitUntil(
        [&] {
            walkAccessibles(pid, [&](AtspiAccessible* node) {
                if (atspi_accessible_get_role(node, nullptr) != role || nameOf(node) != name) return Walk::into;
                if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
                    // A modal loop the press opens holds the reply back: no answer is fine.
                    (void)atspi_action_do_action(action, 0, nullptr);
                    g_object_unref(action);
                    pressed = true;
                }
                return Walk::stop;
            });
            return pressed;
        },
        slowWait, 200ms);
    return pressed;
}

// Whether the window of process `pid` named `window` shows on the screen as the bridge reports it.
bool windowShowing(pid_t pid, const std::string& window) {
    bool showing = false;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_APPLICATION) return Walk::into;
        if (nameOf(node) == window && hasState(node, ATSPI_STATE_SHOWING)) showing = true;
        return showing ? Walk::stop : Walk::past;
    });
    return showing;
}

// Whether the list row named `row` is the selected one.
bool rowSelected(pid_t pid, const std::string& row) {
    bool selected = false;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_LIST_ITEM && nameOf(node) == row &&
            hasState(node, ATSPI_STATE_SELECTED))
            selected = true;
        return selected ? Walk::stop : Walk::into;
    });
    return selected;
}

// The sidebar row `pane` of the settings window, chosen with the mouse.
bool choosePane(pid_t pid, const std::string& pane) {
    std::vector<ShownAccessible> rows;
    if (!waitUntil(
            [&] {
                rows = showingAccessibles(pid, ATSPI_ROLE_LIST_ITEM, [&](std::string_view n) { return n == pane; });
                return !rows.empty();
            },
            slowWait, 100ms))
        return false;
    clickAt(rows.front().centreX(), rows.front().centreY());
    return waitUntil([&] { return rowSelected(pid, pane); }, slowWait, 100ms);
}

bool isChordKey(AtspiAccessible* node) {
    static const std::vector<std::string> keys{"Ctrl", "Alt", "Shift", "Super", "Fn"};
    return atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_LABEL && std::ranges::find(keys, nameOf(node)) != keys.end();
}

// The modifier-key buttons of process `pid` that read as on.
int chordKeysOn(pid_t pid) {
    int on = 0;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        if (!hasState(node, ATSPI_STATE_SHOWING)) return Walk::past;
        if (isChordKey(node) && hasState(node, ATSPI_STATE_CHECKED)) ++on;
        return Walk::into;
    });
    return on;
}

// Whether a label names `node` (a buddy label, or a name given to the control itself).
bool labelled(AtspiAccessible* node) {
    bool found = false;
    if (GArray* relations = atspi_accessible_get_relation_set(node, nullptr)) {
        for (guint i = 0; i < relations->len; ++i) {
            AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
            if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY) found = true;
            g_object_unref(relation);
        }
        g_array_free(relations, TRUE);
    }
    return found;
}

// The text a drop-down shows: without a label of its own, Qt names it by that.
std::string shownText(AtspiAccessible* node) {
    std::string shown;
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        gchar* content = atspi_text_get_text(text, 0, -1, nullptr);
        if (content) shown = content;
        g_free(content);
        g_object_unref(text);
    }
    return shown;
}

// What a screen reader could not tell about the showing controls of the window named `window`:
// a focusable control or a list row without a name, a modifier-key button without an on/off state.
std::vector<std::string> unreadable(pid_t pid, const std::string& window) {
    std::vector<std::string> found;
    const auto visit = [&](auto& self, AtspiAccessible* node, int depth) -> void {
        if (depth > 40 || !hasState(node, ATSPI_STATE_SHOWING)) return;
        const AtspiRole role = atspi_accessible_get_role(node, nullptr);
        const std::string name = nameOf(node);
        const bool focusable = hasState(node, ATSPI_STATE_FOCUSABLE);
        if (name.empty() && (focusable || role == ATSPI_ROLE_LIST_ITEM) && role != ATSPI_ROLE_SCROLL_BAR)
            found.push_back("an unnamed " + roleOf(node));
        if (role == ATSPI_ROLE_COMBO_BOX && !labelled(node))
            found.push_back("a drop-down without a label, showing \"" + name + "\"");
        // Read-only texts read as text, not as labels that take the focus.
        if (role == ATSPI_ROLE_LABEL && focusable && (name == "Changes" || name.starts_with("Original")))
            found.push_back("a focusable label \"" + name + "\"");
        // A check box or toggle button says off by the checked state it lacks.
        if (isChordKey(node) && role != ATSPI_ROLE_CHECK_BOX && role != ATSPI_ROLE_TOGGLE_BUTTON &&
            !hasState(node, ATSPI_STATE_CHECKABLE))
            found.push_back("\"" + name + "\" (" + roleOf(node) + ") without an on/off state");
        if (role == ATSPI_ROLE_LIST_ITEM || role == ATSPI_ROLE_COMBO_BOX) return;  // the rows of a list are read above
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i)
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                self(self, child, depth + 1);
                g_object_unref(child);
            }
    };
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        const AtspiRole role = atspi_accessible_get_role(node, nullptr);
        if (role == ATSPI_ROLE_APPLICATION) return Walk::into;
        if (nameOf(node) == window) visit(visit, node, 0);
        return Walk::past;  // windows are the application's children
    });
    return found;
}

// The application, onboarded, on the display its `extra` environment names (the shared desktop
// when it names none), with the accessibility bus it can reach.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
        shell.markOnboarded();
    }

    void launch(std::vector<std::string> extra) {
        // Qt joins the accessibility registry only when it finds the bus through the session bus.
        extra.insert(extra.begin(), "-u AT_SPI_BUS_ADDRESS");
        auto started = shell.start({}, extra);
        ASSERT_TRUE(started) << started.error();
        process.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("launched (version ", slowWait)) << shell.log();
    }

    pid_t pid() const { return process->pid(); }

    // Waits for the window named `title`, checks its frame lies on a `width`×`height` screen and
    // keeps a screenshot; the window.
    std::optional<WindowBox> expectOnScreen(const std::string& title, int width, int height, const std::string& picture) {
        std::optional<WindowBox> window;
        if (!waitUntil([&] { return (window = findWindow({"--name", "^" + title + "$"})).has_value(); }, slowWait, 100ms)) {
            EXPECT_TRUE(keepScreenshot(picture));
            ADD_FAILURE() << "no window \"" << title << "\"\n" << shell.log();
            return std::nullopt;
        }
        // The window manager frames a new window a moment after it maps.
        std::optional<WindowBox> frame;
        waitUntil(
            [&] {
                frame = framed(*window);
                return frame && run({"xprop", "-id", window->id, "_NET_FRAME_EXTENTS"}).output.find('=') !=
                                    std::string::npos;
            },
            5s, 50ms);
        EXPECT_TRUE(waitUntil([&] { return windowShowing(pid(), title); }, slowWait, 100ms)) << title;
        frame = framed(*window);
        EXPECT_TRUE(frame && frame->x >= 0 && frame->y >= 0 && frame->x + frame->width <= width &&
                    frame->y + frame->height <= height)
            << "\"" << title << "\" framed at " << (frame ? describe(*frame) : "?") << " on a " << width << "x"
            << height << " screen\n" << run({"xprop", "-id", window->id, "WM_NORMAL_HINTS"}).output;
        EXPECT_TRUE(keepScreenshot(picture));
        return window;
    }

    // Shows every window this test reaches and checks each on a `width`×`height` screen.
    void expectEveryWindowOnScreen(int width, int height, const std::string& prefix) {
        ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
        const auto settings = expectOnScreen("Quorlane Settings", width, height, prefix + "-settings.png");
        ASSERT_TRUE(settings);
        // The sidebar has the keys when the window opens; the Dictation pane is its third row. (At
        // twice the scale the accessibles' extents are not the screen's pixels: no clicks.)
        run({"xdotool", "windowactivate", "--sync", settings->id});
        run({"xdotool", "key", "Home", "Down", "Down"});
        ASSERT_TRUE(press(pid(), ATSPI_ROLE_PUSH_BUTTON, "Add profile…"));
        if (expectOnScreen("App profiles", width, height, prefix + "-app-profiles.png")) run({"xdotool", "key", "Escape"});
        waitUntil([] { return !findWindow({"--name", "^App profiles$"}).has_value(); }, 5s, 50ms);

        ASSERT_EQ(shell.control({"menu-trigger About "}).value_or(""), "ok\n") << shell.log();
        expectOnScreen("About Quorlane", width, height, prefix + "-about.png");
        ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Rewrite Lab…"}).value_or(""), "ok\n") << shell.log();
        expectOnScreen("Rewrite Lab — live model", width, height, prefix + "-rewrite-lab.png");
    }

    ShellHarness shell;
    std::optional<Subprocess> process;
};

TEST_F(Windows, FitASmallScreen) {
    PrivateXServer small;
    ASSERT_TRUE(small.start(true, {"-screen", "0", "1024x600x24"}));
    const DisplayOverride display(small.display());
    launch({"DISPLAY=" + small.display(), "-u XAUTHORITY"});
    expectEveryWindowOnScreen(1024, 600, "window-fit-1024x600");
}

TEST_F(Windows, FitAtTwiceTheScale) {
    const auto root = run({"xdotool", "getdisplaygeometry"});
    int width = 0, height = 0;
    std::istringstream(root.output) >> width >> height;
    ASSERT_GT(width, 0);
    launch({"QT_SCALE_FACTOR=2"});
    expectEveryWindowOnScreen(width, height, "window-fit-scale2");
}

// Each window as a screen reader reads it, the settings window pane by pane.
TEST_F(Windows, EveryControlHasANameAndItsState) {
    launch({});
    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    ASSERT_TRUE(waitUntil([] { return findWindow({"--name", "^Quorlane Settings$"}).has_value(); }, slowWait, 100ms));
    for (const std::string pane : {"General", "Gestures", "Dictation", "Search", "Models"}) {
        SCOPED_TRACE(pane);
        ASSERT_TRUE(choosePane(pid(), pane));
        EXPECT_EQ(unreadable(pid(), "Quorlane Settings"), std::vector<std::string>{});
        // The move and resize chords need keys out of the box.
        if (pane == "Gestures") {
            EXPECT_GT(chordKeysOn(pid()), 0);
        }
    }
    ASSERT_TRUE(choosePane(pid(), "Dictation"));
    ASSERT_TRUE(press(pid(), ATSPI_ROLE_PUSH_BUTTON, "Add profile…"));
    ASSERT_TRUE(waitUntil([&] { return windowShowing(pid(), "App profiles"); }, slowWait, 100ms));
    EXPECT_EQ(unreadable(pid(), "App profiles"), std::vector<std::string>{});
    // A profile's form as well.
    ASSERT_TRUE(press(pid(), ATSPI_ROLE_PUSH_BUTTON, "Add"));
    ASSERT_TRUE(waitUntil([&] { return !showingAccessibles(pid(), ATSPI_ROLE_COMBO_BOX, [](std::string_view) { return true; }).empty(); },
                          slowWait, 100ms));
    EXPECT_EQ(unreadable(pid(), "App profiles"), std::vector<std::string>{});
    run({"xdotool", "key", "Escape"});

    ASSERT_EQ(shell.control({"menu-trigger About "}).value_or(""), "ok\n") << shell.log();
    ASSERT_TRUE(waitUntil([&] { return windowShowing(pid(), "About Quorlane"); }, slowWait, 100ms));
    EXPECT_EQ(unreadable(pid(), "About Quorlane"), std::vector<std::string>{});

    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Rewrite Lab…"}).value_or(""), "ok\n") << shell.log();
    ASSERT_TRUE(waitUntil([&] { return windowShowing(pid(), "Rewrite Lab — live model"); }, slowWait, 100ms));
    EXPECT_EQ(unreadable(pid(), "Rewrite Lab — live model"), std::vector<std::string>{});
}

}  // namespace e2e_WindowFitTests
}  // namespace quorlane::e2e
