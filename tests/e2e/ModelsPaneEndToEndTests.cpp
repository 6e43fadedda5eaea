// The Models pane as a person uses it, with the mouse on a real desktop: Download on a row keeps
// that row (its bar and Cancel) in view, an engine chosen in the tray shows in the open pane at
// once, and Cancel's message is said once, under the row. Screenshots go to artifacts/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SlowHub.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace e2e_ModelsPaneEndToEndTests {

using namespace std::chrono_literals;

bool inside(const e2e::ShownAccessible& item, const e2e::WindowBox& window) {
    return item.y >= window.y && item.y + item.height <= window.y + window.height && item.x >= window.x &&
           item.x + item.width <= window.x + window.width;
}

TEST(ModelsPane, DownloadKeepsItsRowInViewTheTraysChoiceShowsAndCancelIsSaidOnce) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    e2e::SlowHub hub;
    e2e::ShellHarness shell;
    shell.markOnboarded();
    nlohmann::json configuration;
    configuration["speechToText"] = {{"enabled", true},
                                     {"backend", "whisper"},
                                     {"hyperMode", false},
                                     {"inputDeviceUID", "vmic"},
                                     {"prewarmInstalledModels", false}};
    shell.writeConfiguration(configuration);
    auto app = shell.start({}, {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.server.url("")});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();
    const auto opened = e2e::openModelsPane(shell);
    ASSERT_TRUE(opened) << opened.error() << "\n" << shell.log();
    std::this_thread::sleep_for(600ms);
    const auto settings = e2e::windowGeometry(opened->id);
    ASSERT_TRUE(settings);

    const auto showing = [&](AtspiRole role, const std::function<bool(std::string_view)>& wanted) {
        return e2e::showingAccessibles(app->pid(), role, wanted);
    };
    const auto startsWith = [](std::string_view prefix) {
        return [prefix](std::string_view name) { return name.starts_with(prefix); };
    };
    std::vector<e2e::ShownAccessible> download;
    ASSERT_TRUE(
        e2e::waitUntil([&] { return !(download = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Download"))).empty(); }, 15s))
        << "no Download button showing\n" << shell.log();
    EXPECT_EQ(download.front().name, "Download 148 MB") << "sizes as the file manager shows them";
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-before-download.png"));
    e2e::clickAt(download.front().centreX(), download.front().centreY());

    std::vector<e2e::ShownAccessible> cancel;
    ASSERT_TRUE(e2e::waitUntil([&] { return !(cancel = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"))).empty(); }, 15s))
        << shell.log();
    std::this_thread::sleep_for(1500ms);  // progress has redrawn the row a few times
    cancel = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"));
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-downloading.png"));
    EXPECT_TRUE(inside(cancel.front(), *settings)) << "Cancel at " << cancel.front().y << ", the window "
                                                   << settings->y << " + " << settings->height;
    EXPECT_LE(std::abs(cancel.front().centreY() - download.front().centreY()), 40) << "the row moved";

    // Parakeet chosen in the tray: the open pane marks it at once.
    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Parakeet"}).value_or(""), "ok\n") << shell.log();
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            return !showing(ATSPI_ROLE_PUSH_BUTTON, [](std::string_view name) {
                        return name.starts_with("Parakeet") && name.find("selected") != std::string_view::npos;
                    }).empty();
        },
        5s))
        << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-after-tray-choice.png"));

    cancel = showing(ATSPI_ROLE_PUSH_BUTTON, startsWith("Cancel"));
    ASSERT_FALSE(cancel.empty());
    e2e::clickAt(cancel.front().centreX(), cancel.front().centreY());
    std::vector<e2e::ShownAccessible> said;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            said = showing(ATSPI_ROLE_LABEL, [](std::string_view name) { return name == "Download cancelled."; });
            return !said.empty();
        },
        5s));
    std::this_thread::sleep_for(300ms);
    said = showing(ATSPI_ROLE_LABEL, [](std::string_view name) { return name == "Download cancelled."; });
    EXPECT_EQ(said.size(), 1u) << "said once, under its row";
    EXPECT_TRUE(e2e::keepScreenshot("models-pane-cancelled.png"));
}

}  // namespace e2e_ModelsPaneEndToEndTests
}  // namespace quorlane
