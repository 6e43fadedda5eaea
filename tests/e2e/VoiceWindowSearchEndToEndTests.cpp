// A spoken window search as a person meets it: the voice-search hotkey is held while espeak-ng
// speech plays into the null sink that the virtual microphone records; the speech engine is a
// server on 127.0.0.1 that checks the upload and answers the query; the matching window comes
// to the front.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_VoiceWindowSearchEndToEndTests {

using namespace std::chrono_literals;
using nlohmann::json;

// The loudness of an uploaded 16-bit PCM WAV (canonical 44-byte header); none when it is not one.
std::optional<double> wavRms(const std::string& bytes) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
    const std::size_t samples = (bytes.size() - 44) / 2;
    if (samples == 0) return 0.0;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int16_t s = 0;
        std::memcpy(&s, bytes.data() + 44 + 2 * i, 2);
        sum += (s / 32768.0) * (s / 32768.0);
    }
    return std::sqrt(sum / static_cast<double>(samples));
}

#ifdef QUORLANE_INSERTION_TARGET
const std::string fixtureProgram = QUORLANE_INSERTION_TARGET;
#else
const std::string fixtureProgram;
#endif

class VoiceWindowSearchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
        if (fixtureProgram.empty()) GTEST_SKIP() << "the text window fixture is not built";
    }
    void TearDown() override {
        if (desktopAvailable()) run({"xdotool", "keyup", "ctrl", "shift", "space"});
    }

    // A window titled `title` showing `text` in large type, at (x, 100); its id, empty when it did
    // not appear.
    std::string openWindow(const std::string& title, int x, const std::string& text) {
        auto process = Subprocess::start({fixtureProgram, "text", "--title", title, "--text", text},
                                         Subprocess::Options{false, true});
        EXPECT_TRUE(process) << process.error();
        if (!process) return "";
        processes.push_back(std::move(*process));
        std::optional<WindowBox> box;
        waitUntil([&] { return (box = findWindow({"--name", "^" + title + "$"})).has_value(); }, 10s);
        if (!box) return "";
        run({"xdotool", "windowmove", "--sync", box->id, std::to_string(x), "100"});
        return box->id;
    }

    ShellHarness shell;
    std::vector<Subprocess> processes;
};

TEST_F(VoiceWindowSearchEndToEnd, ASpokenQueryRaisesTheMatchingWindow) {
    test::TempDir folder;
    const auto speech = folder.path() / "query.wav";
    ASSERT_EQ(run({"espeak-ng", "-w", speech.string(), "holiday photo album"}, 20s).exitCode, 0);

    std::mutex mutex;
    std::optional<double> uploadedRms;
    int uploads = 0;
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            ++uploads;
            if (request.has_file("file")) uploadedRms = wavRms(request.get_file_value("file").content);
        }
        response.set_content(R"({"text":"Holiday photo album."})", "application/json");
    });
    server.start();

    shell.markOnboarded();
    json configuration;
    // The dictation's engine and microphone serve spoken queries; Ctrl + Shift + Space held is
    // the voice-search hotkey (hold to talk, the default), apart from the dictation's Ctrl + Alt.
    configuration["speechToText"] = e2e::localEndpointSpeechSettings(server.url("/v1"));
    configuration["windowSearch"] = json::parse(R"({"enabled": true, "observability": "picker", "autoPick": "alwaysAsk",
        "voiceSearchHotkey": {"modifiers": ["control", "shift"], "key": {"rawValue": 49}}})");
    shell.writeConfiguration(configuration);

    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("windowsearch hotkey tap installed", 20s)) << shell.log();

    // The words spoken show only inside the window, never in a title.
    const std::string album = openWindow("Note one", 40, "Holiday photo album");
    const std::string budget = openWindow("Note two", 700, "Quarterly budget spreadsheet");
    ASSERT_FALSE(album.empty());
    ASSERT_FALSE(budget.empty());
    run({"xdotool", "windowactivate", "--sync", budget});
    ASSERT_NE(activeWindow(), album);

    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+shift+space"}).exitCode, 0);
    std::this_thread::sleep_for(500ms);  // past the hotkey's start delay
    const auto played = run({"paplay", "-d", "vsink", speech.string()}, 30s);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(run({"xdotool", "keyup", "space", "shift", "ctrl"}).exitCode, 0);
    ASSERT_EQ(played.exitCode, 0);

    // The picker opens with the best row selected; Return brings it to the front.
    std::optional<WindowBox> picker;
    ASSERT_TRUE(waitUntil([&] { return (picker = findWindow({"--name", "^Results for"})).has_value(); }, 60s))
        << shell.log();
    run({"xdotool", "windowactivate", "--sync", picker->id});
    run({"xdotool", "key", "Return"});
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == album; }, 10s))
        << activeWindow() << " " << run({"xdotool", "getactivewindow", "getwindowname"}).output << "\n"
        << shell.log();

    std::lock_guard lock(mutex);
    EXPECT_EQ(uploads, 1) << shell.log();
    ASSERT_TRUE(uploadedRms) << "no WAV was uploaded\n" << shell.log();
    EXPECT_GT(*uploadedRms, 0.01) << "speech, not silence";
    app->stop();
}

}  // namespace e2e_VoiceWindowSearchEndToEndTests
using namespace e2e_VoiceWindowSearchEndToEndTests;
}  // namespace quorlane::e2e
