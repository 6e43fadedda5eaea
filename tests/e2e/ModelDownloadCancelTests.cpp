// Cancelling a model download in Settings → Models: the transfer ends, the Hub sees its
// connection close, and nothing of the model is left on disk, for every engine alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SlowHub.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"

namespace quorlane {
namespace e2e_ModelDownloadCancelTests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every file below `folder` whose name ends in `suffix`.
std::vector<fs::path> filesEndingIn(const fs::path& folder, std::string_view suffix) {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::recursive_directory_iterator();
         entry.increment(error))
        if (entry->path().filename().string().ends_with(suffix)) found.push_back(entry->path());
    return found;
}

TEST(ModelDownloadCancel, CancelInTheModelsPaneEndsAWhisperDownloadAndKeepsNothing) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    e2e::SlowHub hub;
    e2e::ShellHarness shell;
    shell.markOnboarded();
    // Whisper chosen and not downloaded: the Models pane shows its row with a Download button.
    fs::create_directories(shell.appConfigFolder());
    std::ofstream(shell.appConfigFolder() / "config.json")
        << R"({"speechToText": {"enabled": true, "backend": "whisper", "prewarmInstalledModels": false}})";
    auto app = shell.start({}, {"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.server.url("")});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();
    const auto settings = e2e::openModelsPane(shell);
    ASSERT_TRUE(settings) << settings.error() << "\n" << shell.log();

    ASSERT_TRUE(e2e::clickButtonWhenShowing(app->pid(), "Download", 15s)) << "no Download button showing\n" << shell.log();
    ASSERT_TRUE(e2e::waitUntil([&] { return hub.asked.load() && !filesEndingIn(shell.dataFolder(), ".incomplete").empty(); }, 20s))
        << "the download did not start\n" << shell.log();

    // Where the Cancel button has settled: the pane may still be scrolling to the row.
    std::optional<std::pair<int, int>> button;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const auto first = e2e::buttonCentre(app->pid(), "Cancel");
            std::this_thread::sleep_for(300ms);
            button = e2e::buttonCentre(app->pid(), "Cancel");
            return first && first == button;
        },
        10s))
        << "no Cancel button showing\n" << shell.log();
    e2e::keepScreenshot("download-cancel-before.png");
    // A person's click: the button is held for a moment, while progress rebuilds the row.
    e2e::run({"xdotool", "mousemove", std::to_string(button->first), std::to_string(button->second), "mousedown", "1",
              "sleep", "0.25", "mouseup", "1"});
    ASSERT_TRUE(shell.waitForLog("model download cancelled: stt.whisper", 5s)) << "the click did not cancel\n" << shell.log();

    // The transfer ends: the Hub's writes fail, and the temporary file goes with it.
    EXPECT_TRUE(e2e::waitUntil([&] { return hub.readerLeft.load(); }, 10s)) << "the Hub kept sending\n" << shell.log();
    EXPECT_TRUE(e2e::waitUntil([&] { return filesEndingIn(shell.dataFolder(), ".incomplete").empty(); }, 10s))
        << "the download's temporary file stayed\n" << shell.log();
    // Nothing turns up later either.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(filesEndingIn(shell.dataFolder(), ".incomplete").empty()) << shell.log();
    EXPECT_TRUE(filesEndingIn(shell.dataFolder(), ".bin").empty()) << shell.log();
    EXPECT_EQ(shell.log().find("whisper model ready"), std::string::npos) << shell.log();
    EXPECT_EQ(shell.log().find("load failed"), std::string::npos) << shell.log();
#endif
}

}  // namespace e2e_ModelDownloadCancelTests
}  // namespace quorlane
