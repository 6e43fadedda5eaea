// The settings window on a real desktop: opened by a control URL, each pane chosen in the
// sidebar and kept as a screenshot under the build tree, and a hand edit of config.json that
// shows in the open window.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_SettingsWindowTests {

using namespace std::chrono_literals;

// The application's start, its window and its file watch took more than 10 s under the sanitizers
// on a loaded machine (load 14); a wait ends as soon as what it waits for is there.
constexpr auto slowWait = 30s;

// Starts the application of `shell` into `process`, with `extra` in its environment, waits for its
// launch and asks for the settings window; a fatal failure when a step fails.
void startWithSettingsOpen(const ShellHarness& shell, std::optional<Subprocess>& process,
                           const std::vector<std::string>& extra = {}) {
    auto started = shell.start({}, extra);
    ASSERT_TRUE(started) << started.error();
    process.emplace(std::move(*started));
    ASSERT_TRUE(shell.waitForLog("launched (version ", slowWait)) << shell.log();
    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
}

TEST(SettingsWindow, EachPaneOnTheDesktopAndAHandEditShows) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    shell.markOnboarded();
    std::optional<Subprocess> process;
    ASSERT_NO_FATAL_FAILURE(startWithSettingsOpen(shell, process));
    std::optional<WindowBox> window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, slowWait,
                          100ms))
        << shell.log();
    EXPECT_EQ(window->width, 760);
    run({"xdotool", "windowactivate", "--sync", window->id});

    // General is the sidebar's first row and Gestures the one below it, reached with the arrow key.
    run({"xdotool", "mousemove", "--window", window->id, "60", "12", "click", "1"});
    for (const char* pane : {"general", "gestures"}) {
        std::this_thread::sleep_for(600ms);
        EXPECT_TRUE(keepScreenshot(std::string("settings-") + pane + ".png")) << pane;
        if (std::string_view(pane) == "general") run({"xdotool", "key", "Down"});
    }

    // An edit of the file by hand reaches the open window (and is saved back in order).
    const auto file = shell.appConfigFolder() / "config.json";
    std::filesystem::create_directories(shell.appConfigFolder());
    std::ofstream(file) << R"({"moveEnabled": false, "resizeAnchor": "nearestCorner"})";
    EXPECT_TRUE(shell.waitForLog("config.json was edited; taking in the new settings", slowWait)) << shell.log();
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(keepScreenshot("settings-gestures-after-hand-edit.png"));
    std::ifstream saved(file);
    const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"nearestCorner\""), std::string::npos) << text;
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A control a wheel turn could change, as the application exposes it over AT-SPI.
struct WheelTarget {
    AtspiRole role;
    int x = 0, y = 0;  // its centre on the screen
};

// Every showing drop-down, spin box and slider of process `pid`.
std::vector<WheelTarget> wheelTargets(pid_t pid) {
    std::vector<WheelTarget> found;
    walkAccessibles(pid, [&](AtspiAccessible* node) {
        const AtspiRole role = atspi_accessible_get_role(node, nullptr);
        if (role != ATSPI_ROLE_COMBO_BOX && role != ATSPI_ROLE_SPIN_BUTTON && role != ATSPI_ROLE_SLIDER) return Walk::into;
        if (const auto shown = onScreen(node)) found.push_back({role, shown->centreX(), shown->centreY()});
        return Walk::past;  // a drop-down's own list is not a target of its own
    });
    return found;
}

TEST(SettingsWindow, TheWheelOverTheGesturesPaneChangesNoSetting) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    shell.markOnboarded();
    const auto file = shell.appConfigFolder() / "config.json";
    std::filesystem::create_directories(shell.appConfigFolder());
    std::ofstream(file) << R"({"resizeAnchor": "bottomRight"})";
    // Qt joins the accessibility registry only when it finds the bus through the session bus.
    std::optional<Subprocess> process;
    ASSERT_NO_FATAL_FAILURE(startWithSettingsOpen(shell, process, {"-u AT_SPI_BUS_ADDRESS"}));
    std::optional<WindowBox> window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, slowWait,
                          100ms))
        << shell.log();
    run({"xdotool", "windowactivate", "--sync", window->id});
    run({"xdotool", "mousemove", "--window", window->id, "60", "12", "click", "1"});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "key", "Down"});  // the Gestures pane: two drop-downs among toggles and buttons
    // The pane's controls as they are laid out: its drop-downs are the ones the wheel could turn.
    std::vector<WheelTarget> targets;
    ASSERT_TRUE(waitUntil(
        [&] {
            targets = wheelTargets(process->pid());
            return std::count_if(targets.begin(), targets.end(),
                                 [](const WheelTarget& t) { return t.role == ATSPI_ROLE_COMBO_BOX; }) >= 2;
        },
        slowWait, 200ms))
        << targets.size() << " controls found\n" << shell.log();
    // A control below the window's view would need the pane scrolled to get its turn.
    for (const WheelTarget& target : targets)
        ASSERT_TRUE(target.x > window->x && target.x < window->x + window->width && target.y > window->y &&
                    target.y < window->y + window->height)
            << "a control at " << target.x << "," << target.y << " lies outside the window";
    const std::string before = fileText(file);

    // Real wheel turns down and back up over the centre of every control, the mouse never
    // clicked: one xdotool for the whole sweep. Down and up in turn leave the pane where it was,
    // so each centre stays where it was read.
    std::vector<std::string> sweep{"xdotool"};
    for (const WheelTarget& target : targets)
        for (const std::string& word : {std::string("mousemove"), std::to_string(target.x), std::to_string(target.y),
                                        std::string("click"), std::string("--repeat"), std::string("3"),
                                        std::string("--delay"), std::string("40"), std::string("5"),
                                        std::string("click"), std::string("--repeat"), std::string("3"),
                                        std::string("--delay"), std::string("40"), std::string("4")})
            sweep.push_back(word);
    const RunResult turned = run(sweep, 30s);
    ASSERT_EQ(turned.exitCode, 0) << turned.error;
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(keepScreenshot("settings-gestures-after-wheel.png"));
    EXPECT_EQ(fileText(file), before);
}

// Another program destroys the settings window and the About window outright (xdotool
// windowclose, no close request): each opens again, through the control line and the tray menu.
TEST(SettingsWindow, ReopensAfterAnotherProgramDestroysIt) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    shell.markOnboarded();
    std::optional<Subprocess> process;
    ASSERT_NO_FATAL_FAILURE(startWithSettingsOpen(shell, process));
    const std::string first = waitForWindowNamed("Quorlane Settings", slowWait);
    ASSERT_FALSE(first.empty()) << shell.log();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(run({"xdotool", "windowclose", first}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !findWindow({"--name", "^Quorlane Settings$"}); }, slowWait, 100ms));
    EXPECT_TRUE(shell.waitForLog("the settings window was destroyed by another program", slowWait)) << shell.log();

    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    const std::string second = waitForWindowNamed("Quorlane Settings", slowWait, first);
    ASSERT_FALSE(second.empty()) << "no settings window after the control line asked\n" << shell.log();
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(keepScreenshot("settings-reopened-after-destroy.png"));

    // Once more, through the tray's item.
    ASSERT_EQ(run({"xdotool", "windowclose", second}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !findWindow({"--name", "^Quorlane Settings$"}); }, slowWait, 100ms));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(shell.control({"menu-trigger Settings\u2026"}).value_or(""), "ok\n") << shell.log();
    EXPECT_FALSE(waitForWindowNamed("Quorlane Settings", slowWait, second).empty())
        << "no settings window from the tray\n" << shell.log();

    // The About window, kept like the settings window, comes back the same way.
    ASSERT_EQ(shell.control({"menu-trigger About "}).value_or(""), "ok\n") << shell.log();
    const std::string about = waitForWindowNamed("About Quorlane", slowWait);
    ASSERT_FALSE(about.empty()) << shell.log();
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(run({"xdotool", "windowclose", about}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !findWindow({"--name", "^About Quorlane$"}); }, slowWait, 100ms));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(shell.control({"menu-trigger About "}).value_or(""), "ok\n") << shell.log();
    EXPECT_FALSE(waitForWindowNamed("About Quorlane", slowWait, about).empty())
        << "no About window after it was destroyed\n" << shell.log();
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(keepScreenshot("about-reopened-after-destroy.png"));
    EXPECT_EQ(process->stop(10s), 0) << shell.log();
}

}  // namespace e2e_SettingsWindowTests
using namespace e2e_SettingsWindowTests;
}  // namespace quorlane::e2e
