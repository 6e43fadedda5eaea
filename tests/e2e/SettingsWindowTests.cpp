// The settings window on a real desktop: opened by a control URL, each pane chosen in the
// sidebar and kept as a screenshot under the build tree, and a hand edit of config.json that
// shows in the open window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_SettingsWindowTests {

using namespace std::chrono_literals;

TEST(SettingsWindow, EachPaneOnTheDesktopAndAHandEditShows) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    shell.markOnboarded();
    auto process = shell.start();
    ASSERT_TRUE(process) << process.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();

    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    std::optional<WindowBox> window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, 10s, 100ms))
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
    EXPECT_TRUE(shell.waitForLog("config.json was edited; taking in the new settings")) << shell.log();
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

TEST(SettingsWindow, TheWheelOverTheGesturesPaneChangesNoSetting) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    ShellHarness shell;
    shell.markOnboarded();
    const auto file = shell.appConfigFolder() / "config.json";
    std::filesystem::create_directories(shell.appConfigFolder());
    std::ofstream(file) << R"({"resizeAnchor": "bottomRight"})";
    auto process = shell.start();
    ASSERT_TRUE(process) << process.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();
    ASSERT_TRUE(shell.control({"url quorlane://mm/open"})) << shell.log();
    std::optional<WindowBox> window;
    ASSERT_TRUE(waitUntil([&] { return (window = findWindow({"--name", "^Quorlane Settings$"})).has_value(); }, 10s, 100ms))
        << shell.log();
    run({"xdotool", "windowactivate", "--sync", window->id});
    run({"xdotool", "mousemove", "--window", window->id, "60", "12", "click", "1"});
    std::this_thread::sleep_for(300ms);
    run({"xdotool", "key", "Down"});  // the Gestures pane: two drop-downs among toggles and buttons
    std::this_thread::sleep_for(600ms);
    const std::string before = fileText(file);

    // Real wheel turns down across the whole pane, one grid point at a time, the mouse never clicked.
    std::vector<std::string> sweep{"xdotool"};
    for (int y = 40; y < window->height - 10; y += 12)
        for (int x = 220; x < window->width - 10; x += 40)
            for (const auto& word : {std::string("mousemove"), std::string("--window"), window->id, std::to_string(x),
                                     std::to_string(y), std::string("click"), std::string("5")})
                sweep.push_back(word);
    run(sweep, 60s);
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(keepScreenshot("settings-gestures-after-wheel.png"));
    EXPECT_EQ(fileText(file), before);
}

}  // namespace e2e_SettingsWindowTests
using namespace e2e_SettingsWindowTests;
}  // namespace quorlane::e2e
