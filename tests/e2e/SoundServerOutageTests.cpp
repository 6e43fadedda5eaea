// The sound server as a busy or broken desktop has it: stopped, absent at the start, restarted,
// or too slow to list its sources in time. A private server each, so the desktop's stays up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateSoundServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "platform/pulse/PulseAudioCapture.hpp"
#include "platform/pulse/PulseContext.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/LogCapture.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_SoundServerOutageTests {

using namespace std::chrono_literals;
using nlohmann::json;

// A busy machine answers the source listing later than its time-out: the chosen microphone is
// still there, and the take records from it.
TEST(SoundServerOutage, ASlowSourceListingStillRecordsWithTheChosenMicrophone) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    PrivateSoundServer sound(folder.path() / "pulse");
    const auto failed = sound.start();
    ASSERT_FALSE(failed) << *failed;
    // Before the process's first connection, which lives as long as the process.
    test::ScopedEnv env("PULSE_SERVER", sound.address().c_str());
    test::LogCapture log;
    auto engine = PulseAudioCapture::makeEngine();
    ASSERT_TRUE(PulseContext::shared().waitReady(10s));
    test::Gate firstBuffer;
    engine->setOnFirstBuffer([&] { firstBuffer.open(); });

    sound.pause();
    auto started = std::async(std::launch::async, [&] { return engine->start(std::string("vmic")); });
    // The server stays silent until the listing's limit has passed.
    const bool toldSlow = waitUntil([&] { return log.all().find("did not answer within") != std::string::npos; }, 30s);
    sound.resume();
    ASSERT_TRUE(toldSlow) << log.all();
    ASSERT_TRUE(started.get()) << log.all();
    EXPECT_TRUE(firstBuffer.wait(20s));
    const auto take = engine->stopAndFinalize();
    ASSERT_TRUE(take);
    EXPECT_GT(take->duration, 0);
    EXPECT_EQ(log.all().find("Selected microphone unavailable"), std::string::npos) << log.all();
}

// What the program has written to its log that names the sound server.
std::size_t soundServerLines(const ShellHarness& shell) {
    std::size_t count = 0;
    std::istringstream lines(shell.log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("sound server") != std::string::npos) ++count;
    return count;
}

std::size_t logLines(const ShellHarness& shell) {
    const auto text = shell.log();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool offersGrantMicrophone(const json& menu) { return menuItem(menu, {"Speech to Text", "⚠ Grant Microphone"}) != nullptr; }

// A server that fails every connection at once (as none at all does) gets one attempt per
// back-off period: counted at the socket, while the log and the program's CPU time stay flat.
// With `pastTheFirstPeriods` the back-off has grown to seconds: two more attempts cannot come in
// one burst (a lower bound, which a loaded machine only lengthens).
void expectCalmWhileRefused(const ShellHarness& shell, const Subprocess& app, const std::filesystem::path& socket,
                            std::size_t soundLinesAllowed, bool pastTheFirstPeriods) {
    RefusingSoundSocket refusing(socket);
    ASSERT_TRUE(refusing.listening());
    ASSERT_TRUE(waitUntil([&] { return refusing.accepted() >= 1; }, 30s)) << shell.log();
    const auto cpuBefore = processCpuSeconds(app.pid());
    const auto linesBefore = logLines(shell);
    const auto firstAttempt = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return refusing.accepted() >= 3; }, 60s)) << shell.log();
    const auto window = std::chrono::steady_clock::now() - firstAttempt;
    const auto cpuAfter = processCpuSeconds(app.pid());
    ASSERT_TRUE(cpuBefore && cpuAfter);
    if (pastTheFirstPeriods) {
        EXPECT_GE(window, 1s) << "reconnects come in bursts";
    }
    EXPECT_LT(*cpuAfter - *cpuBefore, 1.0) << "the program spins while the server is away";
    EXPECT_LE(logLines(shell) - linesBefore, 10u) << shell.log();
    EXPECT_LE(soundServerLines(shell), soundLinesAllowed) << shell.log();
    EXPECT_TRUE(shell.menu().has_value()) << "the program answers meanwhile";
}

// One take over the private server: the hotkey held while speech plays into its sink; true when
// audio reached the endpoint.
void takeOver(const ShellHarness& shell, const PrivateSoundServer& sound, const std::filesystem::path& speech,
              test::Gate& uploaded) {
    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);  // past the start delay and the minimum key time
    const auto played = sound.run({"paplay", "-d", "vsink", speech.string()});
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    ASSERT_EQ(played.exitCode, 0) << played.error;
    EXPECT_TRUE(uploaded.wait(30s)) << "the take reached no endpoint\n" << shell.log();
}

TEST(SoundServerOutageEndToEnd, TheProgramStaysCalmWithoutASoundServerAndWorksWhenOneComes) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(writeSpeech(speech, "Is the sound back?"));
    std::mutex uploadsMutex;
    std::vector<std::unique_ptr<test::Gate>> uploads;
    uploads.push_back(std::make_unique<test::Gate>());
    uploads.push_back(std::make_unique<test::Gate>());
    std::size_t uploadCount = 0;
    test::LocalHTTPServer endpoint;
    endpoint.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(uploadsMutex);
            std::size_t bytes = request.body.size();
            for (const auto& [name, file] : request.files) bytes += file.content.size();
            if (bytes > 1000 && uploadCount < uploads.size()) uploads[uploadCount++]->open();
        }
        response.set_content(json{{"text", "the sound is back"}}.dump(), "application/json");
    });
    endpoint.start();

    PrivateSoundServer sound(folder.path() / "pulse");
    ShellHarness shell;
    shell.markOnboarded();
    json configuration;
    configuration["speechToText"] = localEndpointSpeechSettings(endpoint.url("/v1"), "vmic");
    shell.writeConfiguration(configuration);

    // Started with no server: nothing answers on its socket.
    auto app = shell.start({}, sound.environment());
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("no sound server", 20s)) << shell.log();
    ASSERT_TRUE(shell.waitForMenu(offersGrantMicrophone, 20s)) << shell.log();
    expectCalmWhileRefused(shell, *app, sound.socket(), 1, true);

    // The server comes: the microphone is found without the person doing anything.
    auto failed = sound.start();
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(shell.waitForLog("connected to the sound server", 30s)) << shell.log();
    ASSERT_TRUE(shell.waitForMenu([](const json& m) { return menuItem(m, {"Speech to Text"}) && !offersGrantMicrophone(m); },
                                  20s))
        << shell.log();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    takeOver(shell, sound, speech, *uploads[0]);

    // Stopped under the program's feet, then back.
    sound.kill();
    ASSERT_TRUE(shell.waitForLog("sound server connection lost", 20s)) << shell.log();
    expectCalmWhileRefused(shell, *app, sound.socket(), 3, false);
    failed = sound.start();
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(shell.waitForLog("reconnected to the sound server", 30s)) << shell.log();
    ASSERT_TRUE(shell.waitForMenu([](const json& m) { return menuItem(m, {"Speech to Text"}) && !offersGrantMicrophone(m); },
                                  20s))
        << shell.log();
    takeOver(shell, sound, speech, *uploads[1]);
    EXPECT_LE(soundServerLines(shell), 4u) << shell.log();
    EXPECT_EQ(app->stop(5s), 0);
#endif
}

}  // namespace e2e_SoundServerOutageTests
using namespace e2e_SoundServerOutageTests;
}  // namespace quorlane::e2e
