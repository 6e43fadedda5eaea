// Window search as a user meets it in the running application: the text-search hotkey opens the
// query prompt, a typed query brings the matching window to the front.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_ShellWindowSearchTests {

using namespace std::chrono_literals;

class ShellWindowSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    }
    void TearDown() override {
        if (desktopAvailable()) run({"xdotool", "keyup", "ctrl", "alt", "space"});
    }

    std::string openWindow(const std::string& title, const std::string& geometry) {
        return windows.open(title, geometry);
    }

    ShellHarness shell;
    MessageWindows windows;
};

TEST_F(ShellWindowSearchTest, TheHotkeyOpensThePromptAndATypedQueryRaisesTheMatchingWindow) {
    shell.markOnboarded();
    std::filesystem::create_directories(shell.appConfigFolder());
    {
        // Ctrl + Alt + Space opens the prompt; a clear winner is raised without the picker.
        std::ofstream config(shell.appConfigFolder() / "config.json");
        config << R"({"windowSearch": {"enabled": true, "observability": "trace", "autoPick": "whenConfident",
                     "autoPickConfidence": 1, "autoPickMargin": 0,
                     "textSearchHotkey": {"modifiers": ["control", "option"], "key": {"rawValue": 49}}}})";
    }
    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("launched", 15s)) << shell.log();

    const std::string album = openWindow("Holiday photo album", "360x120+60+100");
    const std::string budget = openWindow("Quarterly budget spreadsheet", "360x120+500+100");
    ASSERT_FALSE(album.empty());
    ASSERT_FALSE(budget.empty());
    run({"xdotool", "windowactivate", "--sync", budget});
    ASSERT_NE(activeWindow(), album);

    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+space"}).exitCode, 0);
    std::optional<WindowBox> prompt;
    ASSERT_TRUE(waitUntil([&] { return (prompt = findWindow({"--name", "^Search Windows$"})).has_value(); }, 10s))
        << shell.log();
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    // The target is 100 ms; measured here through xdotool's polling, so it is logged, not asserted.
    std::cout << "query prompt visible " << latency.count() << " ms after the hotkey" << std::endl;
    RecordProperty("promptLatencyMs", int(latency.count()));

    run({"xdotool", "windowactivate", "--sync", prompt->id});
    ASSERT_EQ(run({"xdotool", "type", "--delay", "20", "holiday photo album"}).exitCode, 0);
    ASSERT_EQ(run({"xdotool", "key", "Return"}).exitCode, 0);
    // The runtime raises a confident winner itself; otherwise the picker opens with the best row
    // selected and Return brings it to the front.
    bool pickerAnswered = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            if (activeWindow() == album) return true;
            if (pickerAnswered) return false;
            if (const auto picker = findWindow({"--name", "^Results for"})) {
                run({"xdotool", "windowactivate", "--sync", picker->id});
                run({"xdotool", "key", "Return"});
                pickerAnswered = true;
            }
            return false;
        },
        60s))
        << activeWindow() << " " << run({"xdotool", "getactivewindow", "getwindowname"}).output << "\n"
        << shell.log();
    EXPECT_FALSE(findWindow({"--name", "^Search Windows$"}).has_value());

    // A second search can start once the first has ended: the window comes to the front a moment
    // before the search reports its end, and a hotkey pressed in between is ignored.
    ASSERT_TRUE(shell.waitForLog("window search completed")) << shell.log();
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+space"}).exitCode, 0);
    ASSERT_TRUE(waitUntil([&] { return (prompt = findWindow({"--name", "^Search Windows$"})).has_value(); }, 10s))
        << shell.log();
    run({"xdotool", "windowactivate", "--sync", prompt->id});
    ASSERT_EQ(run({"xdotool", "key", "Escape"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !findWindow({"--name", "^Search Windows$"}).has_value(); }, 5s));
    app->stop();
}

}  // namespace e2e_ShellWindowSearchTests
using namespace e2e_ShellWindowSearchTests;
}  // namespace quorlane::e2e
