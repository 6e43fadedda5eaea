// Opening Settings never changes the settings by itself: a person chooses "VLM via remote API" for
// window descriptions in the tray before setting an endpoint, opens Settings from the tray and by
// URL, and config.json stays byte for byte what the choice made of it; the choice stays chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane {
namespace e2e_SettingsKeepChoicesEndToEndTests {

using namespace std::chrono_literals;
using nlohmann::json;

bool checked(const json& menu, const std::vector<std::string>& path) {
    const json* item = e2e::menuItem(menu, path);
    return item && item->value("checked", false);
}

TEST(SettingsKeepChoices, OpeningSettingsLeavesConfigJsonByteIdentical) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    e2e::ShellHarness shell;
    shell.markOnboarded();
    shell.writeConfiguration({{"windowSearch", {{"enabled", true}}}});
    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ", 20s)) << shell.log();
    const std::vector<std::string> remote{"Window Search", "VLM via remote API"};
    ASSERT_TRUE(shell.waitForMenu([&](const json& m) { return e2e::menuItem(m, remote) != nullptr; })) << shell.log();

    ASSERT_EQ(shell.control({"menu-trigger Window Search > VLM via remote API"}).value_or(""), "ok\n") << shell.log();
    const auto config = shell.appConfigFolder() / "config.json";
    ASSERT_TRUE(e2e::waitUntil([&] { return e2e::fileText(config).find("\"remoteAPI\"") != std::string::npos; }, 10s))
        << e2e::fileText(config) << shell.log();
    ASSERT_TRUE(shell.waitForMenu([&](const json& m) { return checked(m, remote); })) << shell.log();
    const std::string chosen = e2e::fileText(config);
    const auto reconciled = e2e::occurrences(shell.log(), "model selection");

    // Each way of opening Settings: the pane reads the models each time.
    const std::string read = "models pane read the inventory";
    for (const char* opening : {"menu-trigger Settings\u2026", "url quorlane://mm/open"}) {
        SCOPED_TRACE(opening);
        const auto before = e2e::occurrences(shell.log(), read);
        ASSERT_TRUE(shell.control({opening})) << shell.log();
        ASSERT_TRUE(e2e::waitUntil([&] { return e2e::occurrences(shell.log(), read) > before; }, 20s)) << shell.log();
        // What would change it answers on the main thread with the pane's reading: once a control
        // line after it is answered, a change would be on disk.
        ASSERT_TRUE(shell.menu()) << shell.log();
        EXPECT_EQ(e2e::fileText(config), chosen);
    }
    // The Models pane, reached with the keyboard from the sidebar's first row, shows the choice
    // and what it needs.
    if (const auto window = e2e::findWindow({"--name", "^Quorlane Settings$"})) {
        e2e::run({"xdotool", "windowactivate", "--sync", window->id});
        e2e::run({"xdotool", "mousemove", "--window", window->id, "60", "12", "click", "1"});
        for (int row = 0; row < 4; ++row) e2e::run({"xdotool", "key", "Down"});
        // Down the pane to its Search section.
        e2e::run({"xdotool", "mousemove", "--window", window->id, "500", "400", "click", "--repeat", "12", "5"});
        std::this_thread::sleep_for(600ms);  // drawn, for the screenshot only
    }
    EXPECT_TRUE(e2e::keepScreenshot("settings-keeps-remote-describer.png"));
    EXPECT_EQ(e2e::fileText(config), chosen) << "the wheel over the pane changed a setting";
    const auto menu = shell.menu();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(checked(*menu, remote)) << "the choice stays chosen";
    EXPECT_EQ(e2e::occurrences(shell.log(), "model selection"), reconciled) << shell.log();
    EXPECT_EQ(app->stop(5s), 0);
}

}  // namespace e2e_SettingsKeepChoicesEndToEndTests
using namespace e2e_SettingsKeepChoicesEndToEndTests;
}  // namespace quorlane
