// What a person sees when dictation goes wrong: one notice on the screen that says what happened.
// The missing microphone is a device name the sound server does not have.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_DictationFailureNoticeEndToEndTests {

using namespace std::chrono_literals;
using nlohmann::json;

void writeConfiguration(const e2e::ShellHarness& shell, const std::string& baseURL, const std::string& microphone) {
    json configuration;
    configuration["speechToText"] = e2e::localEndpointSpeechSettings(baseURL, microphone);
    shell.writeConfiguration(configuration);
}

// One take: the hotkey held over a short sentence.
void dictate(const std::filesystem::path& speech) {
    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);
    const auto played = e2e::run({"paplay", "-d", "vsink", speech.string()}, 30s);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    ASSERT_EQ(played.exitCode, 0);
}

// After the notice: the log names the real cause (never "microphone busy"), and the screen with
// the notice is kept as a picture.
void expectCauseLoggedAndShown(const e2e::ShellHarness& shell, const std::string& cause, const std::string& picture) {
    std::this_thread::sleep_for(300ms);  // the indicator draws the notice
    EXPECT_TRUE(e2e::keepScreenshot(picture));
    const auto log = shell.log();
    EXPECT_NE(log.find("dictation start rejected: " + cause), std::string::npos) << log;
    EXPECT_EQ(log.find("microphone busy"), std::string::npos) << log;
}

TEST(DictationFailureNoticeEndToEnd, AMissingMicrophoneSaysSoInsteadOfBusy) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Is anybody listening?"));
    test::LocalHTTPServer server;
    server.start();
    e2e::ShellHarness shell;
    shell.markOnboarded();
    writeConfiguration(shell, server.url("/v1"), "quorlane-unplugged-microphone");
    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();

    dictate(speech);
    ASSERT_TRUE(shell.waitForLog("failure notice: Microphone unavailable — reconnect it or choose System Default", 20s))
        << shell.log();
    expectCauseLoggedAndShown(shell, "microphone unavailable", "dictation-notice-missing-microphone.png");
    EXPECT_EQ(app->stop(5s), 0);
#endif
}

}  // namespace e2e_DictationFailureNoticeEndToEndTests
using namespace e2e_DictationFailureNoticeEndToEndTests;
}  // namespace quorlane
