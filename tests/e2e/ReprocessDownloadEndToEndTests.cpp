// "Reprocess Previous Audio" after a take whose model download failed, as a person meets it: Nemotron
// is chosen and missing, the Hub refuses the take's download (the take fails, keeps its audio and
// says so, and the tray's Nemotron row names the failure), then sends the file slowly. The
// reprocessing fetches it past the preparation limit (shortened to 2 s for the test) without being
// cut short, the tray's row follows the transfer, and the text is typed into the take's window; the
// row no longer reads failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SlowHub.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_ReprocessDownloadEndToEndTests {

using namespace std::chrono_literals;
using nlohmann::json;

// The Nemotron repository's Hub: no listing; the file's first request is refused with HTTP 500, the
// later ones are answered with the file's digest and its body in 16 kB pieces every 50 ms.
struct RefusingThenSlowHub {
    e2e::SentFile file;
    std::atomic<int> requests = 0;
    std::atomic<bool> closing = false;
    test::LocalHTTPServer server;

    RefusingThenSlowHub(std::string bytes, const std::string& sha256) : file(std::move(bytes)) {
        server.routes().Get(
            "/nvidia/nemotron-speech-streaming-en-0.6b/resolve/main/nemotron-speech-streaming-en-0.6b.q8_0.gguf",
            [this, sha256](const httplib::Request&, httplib::Response& response) {
                if (++requests == 1) {
                    response.status = 500;
                    return;
                }
                response.set_header("ETag", "\"" + sha256 + "\"");
                const std::size_t size = file.bytes().size();
                response.set_content_provider(
                    size, "application/octet-stream", [this, size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (closing) return false;
                        std::this_thread::sleep_for(50ms);
                        return file.write(offset, std::min<std::size_t>(16 * 1024, size - offset), sink);
                    });
            });
        server.start();
    }
    ~RefusingThenSlowHub() { closing = true; }
};

std::string nemotronRow(const json& menu) {
    const json* item = e2e::menuItem(menu, {"Speech to Text", "Nemotron"});
    return item ? item->at("title").get<std::string>() : "<missing>";
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

TEST(ReprocessDownload, AReprocessingWhoseDownloadOutlastsTheLimitEndsTypedAndClearsTheRow) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    constexpr double limitSeconds = 2;
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Keep this and try again later.", 140));
    const auto model = folder.path() / "nemotron.gguf";
    ASSERT_TRUE(e2e::makeNemotronModel(model));
    const auto digest = e2e::run({"sha256sum", model.string()});
    ASSERT_EQ(digest.exitCode, 0);
    // About 3 MB at 16 kB every 50 ms: some ten seconds, five times the limit.
    RefusingThenSlowHub hub(e2e::fileText(model), digest.output.substr(0, 64));

    e2e::ShellHarness shell;
    shell.markOnboarded();
    shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(false, false)}});
    e2e::InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    auto app = shell.start({}, {"QUORLANE_HF_ENDPOINT=" + hub.server.url(""),
                                "QUORLANE_TEST_PREPARATION_SECONDS=" + std::to_string(limitSeconds)});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    ASSERT_TRUE(shell.waitForMenu([](const json&) { return true; })) << shell.log();
    ASSERT_TRUE(target.activate());

    // The take: its download is refused, it fails and keeps its audio.
    e2e::holdHotkeyOver(speech);
    ASSERT_TRUE(shell.waitForLog("failure notice: ", 30s)) << shell.log();
    EXPECT_TRUE(shell.waitForMenu([](const json& m) { return contains(nemotronRow(m), "HTTP 500"); }, 10s))
        << shell.log();
    EXPECT_TRUE(target.typed().empty());

    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Reprocess Previous Audio"}).value_or(""), "ok\n")
        << shell.log();
    // The tray's row follows the reprocessing's transfer.
    EXPECT_TRUE(shell.waitForMenu([](const json& m) { return contains(nemotronRow(m), "downloading"); }, 20s))
        << shell.log();
    EXPECT_TRUE(e2e::keepScreenshot("reprocess-download-fetching.png"));

    ASSERT_TRUE(e2e::waitUntil([&] { return !target.typed().empty(); }, 90s)) << "nothing was typed\n" << shell.log();
    const auto began = hub.file.firstByteSent();
    const auto sent = hub.file.lastByteSent();
    ASSERT_TRUE(began && sent) << shell.log();
    const double transfer = std::chrono::duration<double>(*sent - *began).count();
    std::printf("reprocessing fetched the model in %.1f s against a limit of %.1f s and typed '%s'\n", transfer,
                limitSeconds, target.typed().c_str());
    EXPECT_GT(transfer, limitSeconds) << "the test's Hub must outlast the limit";
    EXPECT_FALSE(hub.file.readerLeft.load());
    EXPECT_EQ(hub.requests.load(), 2);
    const std::string log = shell.log();
    EXPECT_FALSE(contains(log, "passed its time limit")) << log;
    EXPECT_FALSE(contains(log, "reprocessing notice: ")) << log;
    // The row the take's failure left reads the model's state again.
    EXPECT_TRUE(shell.waitForMenu([](const json& m) {
        const auto row = nemotronRow(m);
        return !contains(row, "failed") && !contains(row, "downloading");
    }, 10s)) << shell.log();
    EXPECT_EQ(app->stop(5s), 0);
#endif
}

}  // namespace e2e_ReprocessDownloadEndToEndTests
using namespace e2e_ReprocessDownloadEndToEndTests;
}  // namespace quorlane
