// The sound server as a busy or broken desktop has it: stopped, absent at the start, restarted,
// or too slow to list its sources in time. A private server each, so the desktop's stays up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/OwnDesktop.hpp"
#include "e2e/PrivateSoundServer.hpp"
#include "e2e/Screenshot.hpp"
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
// The microphone row while no sound server answers: words about the server, nothing to grant.
bool saysNoSoundServer(const json& menu) {
    return menuItem(menu, {"Speech to Text", "⚠ No sound server — dictation needs PulseAudio or PipeWire"}) != nullptr;
}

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
void closeQuitNotice();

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
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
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
    const auto meanwhile = shell.waitForMenu(saysNoSoundServer, 20s);
    ASSERT_TRUE(meanwhile) << shell.log();
    EXPECT_FALSE(offersGrantMicrophone(*meanwhile)) << "a missing server is no permission to grant";
    expectCalmWhileRefused(shell, *app, sound.socket(), 1, true);

    // The server comes: the microphone is found without the person doing anything.
    auto failed = sound.start();
    ASSERT_FALSE(failed) << *failed;
    ASSERT_TRUE(shell.waitForLog("connected to the sound server", 30s)) << shell.log();
    ASSERT_TRUE(shell.waitForMenu([](const json& m) { return menuItem(m, {"Speech to Text"}) && !saysNoSoundServer(m); },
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
    ASSERT_TRUE(shell.waitForMenu([](const json& m) { return menuItem(m, {"Speech to Text"}) && !saysNoSoundServer(m); },
                                  20s))
        << shell.log();
    takeOver(shell, sound, speech, *uploads[1]);
    EXPECT_LE(soundServerLines(shell), 4u) << shell.log();
    // The takes had no window to go into: the quit says they are lost, and the person closes that.
    ASSERT_EQ(shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
    if (shell.waitForLog("said at quit", 10s)) closeQuitNotice();
    const auto status = app->waitFor(30s);
    ASSERT_TRUE(status) << "still running\n" << shell.log();
    EXPECT_EQ(*status, 0) << shell.log();
#endif
}

// A press waits for no back-off: with the server back while the next attempt is seconds away,
// asking now finds it, and the press is not told there is no sound server.
TEST(SoundServerOutage, AskingNowConnectsWithoutWaitingOutTheBackOff) {
    QUORLANE_REQUIRE_DESKTOP();
    test::TempDir folder;
    PrivateSoundServer sound(folder.path() / "pulse");
    test::ScopedEnv env("PULSE_SERVER", sound.address().c_str());
    std::optional<RefusingSoundSocket> refusing(std::in_place, sound.socket());
    ASSERT_TRUE(refusing->listening());
    PulseContext context;
    // 0.1 + 0.2 + ... : after seven refusals the next attempt is 5 s away.
    ASSERT_TRUE(waitUntil([&] { return refusing->accepted() >= 7; }, 60s));
    const auto before = context.connectionAttempts();
    EXPECT_TRUE(context.knownAbsent());
    EXPECT_TRUE(context.absentWhenAsked(2s)) << "a refusing server is absent when asked now too";
    EXPECT_GT(context.connectionAttempts(), before);
    EXPECT_FALSE(context.connectNow(2s)) << "a refusing server is no connection";
    refusing.reset();
    const auto failed = sound.start();
    ASSERT_FALSE(failed) << *failed;
    EXPECT_FALSE(context.absentWhenAsked(3s)) << "a server back during the back-off was called absent";
    EXPECT_TRUE(context.isReady());
    EXPECT_TRUE(context.connectNow(3s));
}

// The speech endpoint of these tests: answers each upload with the next of `texts`, and records
// the size of the audio each one carried. With `holdFirst`, the first answer waits for release().
class TranscriptionEndpoint {
public:
    TranscriptionEndpoint(std::vector<std::string> texts, bool holdFirst) : texts_(std::move(texts)), holdFirst_(holdFirst) {
        server_.routes().Post("/v1/audio/transcriptions", [this](const httplib::Request& request, httplib::Response& response) {
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex_);
                std::size_t bytes = 0;
                for (const auto& [name, file] : request.files) bytes += file.content.size();
                index = audio_.size();
                audio_.push_back(bytes);
            }
            uploaded_.notify_all();
            if (index == 0 && holdFirst_) released_.wait(60s);
            response.set_content(json{{"text", texts_.at(std::min(index, texts_.size() - 1))}}.dump(), "application/json");
        });
        server_.start();
    }
    ~TranscriptionEndpoint() { released_.open(); }

    std::string url() { return server_.url("/v1"); }
    std::vector<std::size_t> audio() {
        std::lock_guard lock(mutex_);
        return audio_;
    }
    bool waitForUploads(std::size_t count, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return uploaded_.wait_for(lock, timeout, [&] { return audio_.size() >= count; });
    }
    void release() { released_.open(); }

private:
    std::vector<std::string> texts_;
    bool holdFirst_;
    std::mutex mutex_;
    std::condition_variable uploaded_;
    std::vector<std::size_t> audio_;
    test::Gate released_;
    test::LocalHTTPServer server_;
};

// The program over a private server, typing into an insertion target.
struct OutageRig {
    test::TempDir folder;
    std::filesystem::path speech = folder.path() / "speech.wav";
    PrivateSoundServer sound{folder.path() / "pulse"};
    ShellHarness shell;
    InsertionTarget target;
    std::optional<Subprocess> app;

    // Fatal failures end the test.
    void start(TranscriptionEndpoint& endpoint, const std::string& words) {
        ASSERT_TRUE(writeSpeech(speech, words));
        const auto failed = sound.start();
        ASSERT_FALSE(failed) << *failed;
        shell.markOnboarded();
        json configuration;
        configuration["speechToText"] = localEndpointSpeechSettings(endpoint.url(), "vmic");
        shell.writeConfiguration(configuration);
        ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
        auto started = shell.start({}, sound.environment());
        ASSERT_TRUE(started) << started.error();
        app = std::move(*started);
        ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
        ASSERT_TRUE(shell.waitForMenu([](const json& m) { return menuItem(m, {"Speech to Text"}) != nullptr; }, 20s));
        ASSERT_TRUE(target.activate());
    }
    // Speech played into the private server's sink while the hotkey is held; `during` runs while
    // it plays, the key still down.
    void take(const std::function<void()>& during = {}) {
        ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
        std::this_thread::sleep_for(400ms);  // past the start delay and the minimum key time
        auto played = std::async(std::launch::async, [&] { return sound.run({"paplay", "-d", "vsink", speech.string()}); });
        if (during) during();
        played.wait();
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    }
    void restartSound() {
        const auto failed = sound.start();
        ASSERT_FALSE(failed) << *failed;
        ASSERT_TRUE(shell.waitForLog("reconnected to the sound server", 30s)) << shell.log();
    }
};

bool logged(const ShellHarness& shell, const std::string& text) { return shell.log().find(text) != std::string::npos; }

// The server killed a second into a take: what was said until then is transcribed and typed, the
// notice says the recording was cut short, and "Reprocess Previous Audio" sends that audio (not
// the take before it) once the server is back.
TEST(SoundServerOutageEndToEnd, AServerKilledDuringARecordingKeepsWhatWasSaid) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"First take.", "Cut short.", "Reprocessed."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "One two three four five six seven eight nine ten, and a few words more."));
    ASSERT_NO_FATAL_FAILURE(rig.take());
    ASSERT_TRUE(waitUntil([&] { return rig.target.typed().ends_with("First take."); }, 30s)) << rig.shell.log();

    ASSERT_NO_FATAL_FAILURE(rig.take([&] {
        std::this_thread::sleep_for(1s);
        rig.sound.kill();
        // The take ends while the key is still held.
        EXPECT_TRUE(rig.shell.waitForLog("recording cut short", 30s)) << rig.shell.log();
    }));
    ASSERT_TRUE(waitUntil([&] { return rig.target.typed().ends_with("Cut short."); }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_TRUE(rig.shell.waitForLog("failure notice: Sound server stopped — the recording was cut short — Audio kept", 10s))
        << rig.shell.log();
    EXPECT_TRUE(keepScreenshot("sound-server-killed-during-recording.png"));
    auto audio = endpoint.audio();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_GT(audio[1], 1000u) << "the second of speech before the kill";
    EXPECT_LT(audio[1], audio[0]) << "only what was said before the kill";

    ASSERT_NO_FATAL_FAILURE(rig.restartSound());
    ASSERT_EQ(rig.shell.control({"menu-trigger Speech to Text > Reprocess Previous Audio"}).value_or(""), "ok\n")
        << rig.shell.log();
    ASSERT_TRUE(endpoint.waitForUploads(3, 30s)) << rig.shell.log();
    audio = endpoint.audio();
    EXPECT_EQ(audio[2], audio[1]) << "Reprocess sends the take that was cut short";
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed().ends_with("Reprocessed."); }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// The server killed and started again while a finished take is being transcribed: the
// transcription is not cancelled, and its words land.
TEST(SoundServerOutageEndToEnd, AServerKilledDuringTheTranscriptionLetsTheWordsLand) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"Words that land."}, true);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "Please land these words."));
    ASSERT_NO_FATAL_FAILURE(rig.take());
    ASSERT_TRUE(endpoint.waitForUploads(1, 30s)) << rig.shell.log();
    rig.sound.kill();
    ASSERT_TRUE(rig.shell.waitForLog("sound server connection lost", 20s)) << rig.shell.log();
    ASSERT_NO_FATAL_FAILURE(rig.restartSound());
    endpoint.release();
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "Words that land."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_FALSE(logged(rig.shell, "transcription cancelled")) << rig.shell.log();
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// A press while no sound server runs is answered at once in words about the server; the tray says
// the same, and neither speaks of granting a permission. When the server is back, takes work.
TEST(SoundServerOutageEndToEnd, APressDuringAnOutageSaysThereIsNoSoundServer) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"Back again."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "Is the sound back?"));
    rig.sound.kill();
    const auto menu = rig.shell.waitForMenu(saysNoSoundServer, 20s);
    ASSERT_TRUE(menu) << rig.shell.log();
    EXPECT_FALSE(offersGrantMicrophone(*menu));

    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    EXPECT_TRUE(rig.shell.waitForLog("failure notice: No sound server — dictation needs PulseAudio or PipeWire; it will "
                                     "work again when one runs", 10s))
        << rig.shell.log();
    EXPECT_TRUE(keepScreenshot("sound-server-outage-press.png"));
    ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    EXPECT_TRUE(logged(rig.shell, "dictation start rejected: no sound server")) << rig.shell.log();
    EXPECT_TRUE(endpoint.audio().empty());

    ASSERT_NO_FATAL_FAILURE(rig.restartSound());
    ASSERT_TRUE(rig.shell.waitForMenu([](const json& m) { return menuItem(m, {"Speech to Text"}) && !saysNoSoundServer(m); },
                                      20s))
        << rig.shell.log();
    ASSERT_NO_FATAL_FAILURE(rig.take());
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "Back again."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// The text without the spaces that join consecutive takes into one field.
std::string withoutJoins(std::string text) {
    std::erase(text, ' ');
    return text;
}

// How often the log says a text; notices are logged as "failure notice: …".
std::size_t told(const ShellHarness& shell, const std::string& text) {
    const std::string log = shell.log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

bool offersReprocess(const json& menu) {
    const json* item = menuItem(menu, {"Speech to Text", "Reprocess Previous Audio"});
    return item && item->at("enabled").get<bool>();
}

const std::string notAnsweringNotice = "failure notice: The sound server is not answering — try again in a moment";
const std::string noServerNotice =
    "failure notice: No sound server — dictation needs PulseAudio or PipeWire; it will work again when one runs";

// The sound server stopped (SIGSTOP) just before the press, for a short and a long stall, with
// the key held shorter and longer than the stall. A hold that outlasts the stall records what was
// said after the server came back, and its words land; Reprocess sends that take. A hold let go
// during the stall records nothing, the screen says the server is not answering, and Reprocess no
// longer offers the take before it as if it were the last.
TEST(SoundServerOutageEndToEnd, APressWhileTheServerIsStalledRecordsOrSaysWhy) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"Landed."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "Speaking after the stall."));
    struct Case {
        std::chrono::milliseconds stall;
        std::chrono::milliseconds hold;
    };
    const Case cases[] = {{1500ms, 5000ms}, {1500ms, 800ms}, {6000ms, 9000ms}, {6000ms, 2000ms}};
    for (const auto& [stall, hold] : cases) {
        SCOPED_TRACE("stall " + std::to_string(stall.count()) + " ms, hold " + std::to_string(hold.count()) + " ms");
        const bool lands = hold > stall;
        const auto uploads = endpoint.audio().size();
        const auto typed = rig.target.typed();
        const auto notices = told(rig.shell, notAnsweringNotice);
        rig.sound.pause();
        const auto pressed = std::chrono::steady_clock::now();
        ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
        std::this_thread::sleep_until(pressed + std::min(stall, hold));
        if (lands) {
            rig.sound.resume();
            // Said once the server answers again, while the key is still held.
            auto played = std::async(std::launch::async,
                                     [&] { return rig.sound.run({"paplay", "-d", "vsink", rig.speech.string()}); });
            played.wait();
            std::this_thread::sleep_until(std::max(pressed + hold, std::chrono::steady_clock::now() + 300ms));
            ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
            ASSERT_TRUE(endpoint.waitForUploads(uploads + 1, 30s)) << rig.shell.log();
            EXPECT_TRUE(waitUntil([&] { return withoutJoins(rig.target.typed()) == withoutJoins(typed) + "Landed."; }, 30s))
                << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
            EXPECT_EQ(told(rig.shell, notAnsweringNotice), notices) << rig.shell.log();
            // Reprocess sends exactly this take.
            ASSERT_TRUE(rig.shell.waitForMenu(offersReprocess, 20s)) << rig.shell.log();
            ASSERT_EQ(rig.shell.control({"menu-trigger Speech to Text > Reprocess Previous Audio"}).value_or(""), "ok\n");
            ASSERT_TRUE(endpoint.waitForUploads(uploads + 2, 30s)) << rig.shell.log();
            const auto audio = endpoint.audio();
            EXPECT_EQ(audio[uploads + 1], audio[uploads]);
            EXPECT_TRUE(waitUntil([&] { return withoutJoins(rig.target.typed()) == withoutJoins(typed) + "Landed.Landed."; }, 30s))
                << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
        } else {
            ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
            std::this_thread::sleep_until(pressed + stall);
            rig.sound.resume();
            EXPECT_TRUE(waitUntil([&] { return told(rig.shell, notAnsweringNotice) == notices + 1; }, 30s))
                << rig.shell.log();
            EXPECT_TRUE(keepScreenshot("sound-server-stalled-press.png"));
            EXPECT_TRUE(rig.shell.waitForMenu([](const json& m) { return !offersReprocess(m); }, 20s))
                << "the take before is not offered as the last one\n" << rig.shell.log();
            EXPECT_EQ(endpoint.audio().size(), uploads);
            EXPECT_EQ(rig.target.typed(), typed);
        }
    }
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// Presses during an outage are each answered at once, a quick one too; a press right after the
// server is back, before the program's own back-off would have reconnected, records and lands.
TEST(SoundServerOutageEndToEnd, EveryPressDuringAnOutageIsAnsweredAndThePressAfterItRecords) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"Right back."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "Is the sound back already?"));
    rig.sound.kill();
    ASSERT_TRUE(rig.shell.waitForMenu(saysNoSoundServer, 20s)) << rig.shell.log();
    // Long enough for the back-off to stretch to seconds.
    ASSERT_TRUE(rig.shell.waitForLog("trying again", 20s) || logged(rig.shell, "connection lost")) << rig.shell.log();
    for (const auto hold : {1000ms, 400ms, 400ms}) {
        const auto before = told(rig.shell, noServerNotice);
        ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
        std::this_thread::sleep_for(hold);
        ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
        EXPECT_TRUE(waitUntil([&] { return told(rig.shell, noServerNotice) == before + 1; }, 10s))
            << "hold " << hold.count() << " ms\n" << rig.shell.log();
    }
    const auto failed = rig.sound.start();
    ASSERT_FALSE(failed) << *failed;
    ASSERT_NO_FATAL_FAILURE(rig.take());
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "Right back."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_TRUE(endpoint.audio().size() == 1u) << rig.shell.log();
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// The server killed and the key let go at once: the take ends at the kill, not at the heartbeat,
// what was said before it lands, and the screen says the recording was cut short.
TEST(SoundServerOutageEndToEnd, AKillWithAQuickReleaseSaysTheRecordingWasCutShort) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"Cut short."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "One two three four five six seven eight nine ten, and a few words more."));
    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);
    auto played = std::async(std::launch::async, [&] { return rig.sound.run({"paplay", "-d", "vsink", rig.speech.string()}); });
    std::this_thread::sleep_for(1s);
    rig.sound.kill();
    ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    played.wait();
    EXPECT_TRUE(rig.shell.waitForLog("microphone stream lost", 10s)) << rig.shell.log();
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "Cut short."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_TRUE(rig.shell.waitForLog("failure notice: Sound server stopped — the recording was cut short — Audio kept", 10s))
        << rig.shell.log();
    EXPECT_EQ(rig.shell.log().find("Reprocess Previous Audio in the menu"), std::string::npos)
        << "the words landed: nothing to offer again";
    const auto audio = endpoint.audio();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_GT(audio[0], 1000u) << "the second of speech before the kill";
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// Speech to Text switched off and on again from the tray (while a take is transcribed), then the
// target given the keyboard back for the next take.
void switchDictationOffAndOn(OutageRig& rig) {
    for (int flip = 0; flip < 2; ++flip) {
        const auto before = told(rig.shell, flip == 0 ? "stt runtime stopped" : "stt runtime started");
        ASSERT_EQ(rig.shell.control({"menu-trigger Speech to Text > Enabled"}).value_or(""), "ok\n") << rig.shell.log();
        ASSERT_TRUE(waitUntil(
            [&] { return told(rig.shell, flip == 0 ? "stt runtime stopped" : "stt runtime started") > before; }, 20s))
            << rig.shell.log();
    }
    ASSERT_TRUE(rig.target.activate());
}

// Dictation switched off and on while a take is still being transcribed: when that take ends,
// the take recording by then goes on and keeps all its audio. (The first take hears nothing, so
// its end types nothing that would disturb the key held for the second.)
TEST(SoundServerOutageEndToEnd, ADictationToggleDuringASlowTranscriptionLeavesTheNextTakeWhole) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"", "Second."}, true);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "A take of a few seconds that should arrive whole."));
    ASSERT_NO_FATAL_FAILURE(rig.take());
    ASSERT_TRUE(endpoint.waitForUploads(1, 30s)) << rig.shell.log();
    ASSERT_NO_FATAL_FAILURE(switchDictationOffAndOn(rig));
    ASSERT_NO_FATAL_FAILURE(rig.take([&] {
        // The first take ends, and the stopped runtime with it, while the second records.
        endpoint.release();
        EXPECT_TRUE(rig.shell.waitForLog("stt engines unloaded after runtime stopped", 30s)) << rig.shell.log();
    }));
    ASSERT_TRUE(endpoint.waitForUploads(2, 30s)) << rig.shell.log();
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "Second."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    const auto audio = endpoint.audio();
    EXPECT_GE(audio[1] * 10, audio[0] * 9) << "the second take keeps all it heard";
    EXPECT_FALSE(logged(rig.shell, "no usable audio captured")) << rig.shell.log();
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// A microphone that runs and sends nothing (its source suspended) during a hold shorter than the
// capture's first-buffer budget: the press says so instead of ending unsaid, nothing is uploaded,
// and the take after the source is back lands.
TEST(SoundServerOutageEndToEnd, AMicrophoneThatSendsNothingSaysSoOnAShortHold) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"Heard again."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "Can you hear me now?"));
    const std::string silentNotice = "failure notice: The microphone sent no sound — nothing was recorded; check that it "
                                     "is connected and not muted";
    ASSERT_EQ(rig.sound.run({"pactl", "suspend-source", "vmic", "1"}).exitCode, 0);
    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);
    auto played = std::async(std::launch::async, [&] { return rig.sound.run({"paplay", "-d", "vsink", rig.speech.string()}); });
    std::this_thread::sleep_for(2500ms);
    ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    played.wait();
    EXPECT_TRUE(rig.shell.waitForLog(silentNotice, 10s)) << rig.shell.log();
    EXPECT_TRUE(keepScreenshot("microphone-sent-nothing.png"));
    EXPECT_TRUE(endpoint.audio().empty());
    // A press of 1.1 s, the start delay part of it, is told as well.
    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(1100ms);
    ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return told(rig.shell, silentNotice) == 2; }, 10s)) << rig.shell.log();
    EXPECT_TRUE(endpoint.audio().empty());

    ASSERT_EQ(rig.sound.run({"pactl", "suspend-source", "vmic", "0"}).exitCode, 0);
    ASSERT_NO_FATAL_FAILURE(rig.take());
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "Heard again."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_EQ(told(rig.shell, silentNotice), 2u) << rig.shell.log();
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// The sound server killed a second into a take and started again at once: the recording goes on,
// what was said after the return lands, and the notice says the take has a gap, its audio kept
// for Reprocess. A refused start after it (no sound server) lets that landed take's audio go, so
// Reprocess never types it a second time.
TEST(SoundServerOutageEndToEnd, AServerKilledAndBackAtOnceSaysTheTakeHasAGap) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"With a gap."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "Words after the sound server came back."));
    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(1400ms);
    const auto firstBuffers = told(rig.shell, "stt first buffer");
    rig.sound.kill();
    const auto failed = rig.sound.start();
    ASSERT_FALSE(failed) << *failed;
    EXPECT_TRUE(waitUntil([&] { return told(rig.shell, "stt first buffer") > firstBuffers; }, 20s)) << rig.shell.log();
    ASSERT_EQ(rig.sound.run({"paplay", "-d", "vsink", rig.speech.string()}).exitCode, 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "With a gap."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_TRUE(rig.shell.waitForLog("failure notice: Sound server restarted — the recording has a gap — Audio kept", 10s))
        << rig.shell.log();
    EXPECT_EQ(rig.shell.log().find("Reprocess Previous Audio in the menu"), std::string::npos)
        << "the words landed: nothing to offer again";
    EXPECT_TRUE(rig.shell.waitForMenu(offersReprocess, 20s)) << rig.shell.log();

    rig.sound.kill();
    ASSERT_TRUE(rig.shell.waitForMenu(saysNoSoundServer, 20s)) << rig.shell.log();
    const auto refused = told(rig.shell, noServerNotice);
    ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return told(rig.shell, noServerNotice) > refused; }, 10s)) << rig.shell.log();
    EXPECT_TRUE(rig.shell.waitForMenu([](const json& m) { return !offersReprocess(m); }, 20s))
        << "a landed take stays on offer after a refused start\n" << rig.shell.log();
    EXPECT_EQ(endpoint.audio().size(), 1u);
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// The previous take's paste comes while the next take's key is held (dictation switched off and
// on while the first was transcribed, the second held at once): the paste waits for the release,
// so its keystroke never releases the held key, and the second take keeps all it heard. Both
// land, in order.
TEST(SoundServerOutageEndToEnd, APasteDueWhileTheNextTakeIsHeldWaitsForTheRelease) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"First.", "Second."}, true);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "A take of a few seconds that should arrive whole."));
    ASSERT_NO_FATAL_FAILURE(rig.take());
    ASSERT_TRUE(endpoint.waitForUploads(1, 30s)) << rig.shell.log();
    ASSERT_NO_FATAL_FAILURE(switchDictationOffAndOn(rig));
    ASSERT_NO_FATAL_FAILURE(rig.take([&] {
        endpoint.release();
        EXPECT_TRUE(rig.shell.waitForLog("a take waits for the dictation key's release before it is sent", 30s))
            << rig.shell.log();
        EXPECT_EQ(rig.target.typed(), "") << "pasted while the key was held";
    }));
    ASSERT_TRUE(endpoint.waitForUploads(2, 30s)) << rig.shell.log();
    EXPECT_TRUE(waitUntil([&] { return withoutJoins(rig.target.typed()) == "First.Second."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    const auto audio = endpoint.audio();
    EXPECT_GE(audio[1] * 10, audio[0] * 9) << "the second take keeps all it heard\n" << rig.shell.log();
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// The microphone's source suspended for a moment in the middle of a take, too short for the
// capture to call the input lost: the words land, the take says it has a gap (the words are in, so
// Reprocess is not offered), and the audio uploaded is short by about the stall.
TEST(SoundServerOutageEndToEnd, AMicrophoneThatStallsForASecondSaysTheTakeHasAGap) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"With a hole."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "One two three four five six seven eight nine ten, and a few words more."));
    ASSERT_NO_FATAL_FAILURE(rig.take([&] {
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(rig.sound.run({"pactl", "suspend-source", "vmic", "1"}).exitCode, 0);
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(rig.sound.run({"pactl", "suspend-source", "vmic", "0"}).exitCode, 0);
    }));
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "With a hole."; }, 30s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_TRUE(rig.shell.waitForLog("failure notice: Microphone interrupted — the recording has a gap — Audio kept", 10s))
        << rig.shell.log();
    EXPECT_FALSE(logged(rig.shell, "Reprocess Previous Audio in the menu")) << rig.shell.log();
    EXPECT_EQ(told(rig.shell, "audio capture started"), 1u) << "a stall this short restarts nothing\n" << rig.shell.log();
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// Speech the endpoint answers with no words ("", " ", "[BLANK_AUDIO]"): each take says nothing
// was recognised and that its audio is kept, and types nothing.
TEST(SoundServerOutageEndToEnd, SpeechThatGivesNoWordsIsSaid) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"", " ", "[BLANK_AUDIO]"}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "Words the endpoint will not hear."));
    const std::string notice = "failure notice: Nothing was recognised — Audio kept — Reprocess Previous Audio in the menu";
    for (std::size_t take = 1; take <= 3; ++take) {
        ASSERT_NO_FATAL_FAILURE(rig.take());
        EXPECT_TRUE(waitUntil([&] { return told(rig.shell, notice) == take; }, 30s)) << take << "\n" << rig.shell.log();
        std::this_thread::sleep_for(500ms);  // no double tap
    }
    EXPECT_EQ(endpoint.audio().size(), 3u);
    EXPECT_EQ(rig.target.typed(), "");
    EXPECT_EQ(rig.app->stop(5s), 0);
#endif
}

// The quit notice, read and closed as the person would; it would go by itself after a while.
void closeQuitNotice() {
    const auto found = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quorlane$"}, 10s);
    const std::string window = found.output.substr(0, found.output.find('\n'));
    if (window.empty()) return;
    // Through the keyboard, not sent to the window: the window goes with the press, and a key
    // release sent after it would fail and leave the key held.
    (void)run({"xdotool", "windowactivate", "--sync", window});
    (void)run({"xdotool", "key", "Return"});
}

// Quit from the tray while a take is transcribed: an answer within the quit's bound lands, one
// that does not come is named in the quit notice as lost. Either way the process ends with success.
TEST(SoundServerOutageEndToEnd, QuitWhileATakeIsTranscribedLandsItOrSaysItIsLost) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered during the quit" : "never answered");
        TranscriptionEndpoint endpoint({"Landed at quit."}, true);
        OutageRig rig;
        ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "A take the quit comes in the middle of."));
        ASSERT_NO_FATAL_FAILURE(rig.take());
        ASSERT_TRUE(endpoint.waitForUploads(1, 30s)) << rig.shell.log();
        ASSERT_EQ(rig.shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
        if (answered) {
            ASSERT_TRUE(rig.shell.waitForLog("the dictation under way gets", 10s)) << rig.shell.log();
            endpoint.release();
        } else {
            ASSERT_TRUE(rig.shell.waitForLog("said at quit", 20s)) << rig.shell.log();
            EXPECT_TRUE(keepScreenshot("quit-while-transcribing.png"));
            closeQuitNotice();
        }
        const auto status = rig.app->waitFor(30s);
        ASSERT_TRUE(status) << "still running\n" << rig.shell.log();
        EXPECT_EQ(*status, 0) << rig.shell.log();
        if (answered) {
            EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "Landed at quit."; }, 10s))
                << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
            EXPECT_FALSE(logged(rig.shell, "said at quit")) << rig.shell.log();
        } else {
            EXPECT_EQ(rig.target.typed(), "");
            EXPECT_TRUE(logged(rig.shell, "the dictation under way lost")) << rig.shell.log();
        }
    }
#endif
}

// Quit from the tray while the dictation key is held and speech plays: the take ends with what it
// heard, is transcribed and lands before the process ends.
TEST(SoundServerOutageEndToEnd, QuitWhileTheKeyIsHeldLandsTheTake) {
    QUORLANE_REQUIRE_DESKTOP();
    if (environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
    QUORLANE_ON_A_DESKTOP_OF_ITS_OWN();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    TranscriptionEndpoint endpoint({"Held at quit."}, false);
    OutageRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(endpoint, "One two three four five six seven eight nine ten."));
    ASSERT_NO_FATAL_FAILURE(rig.take([&] {
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(rig.shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
        EXPECT_TRUE(rig.shell.waitForLog("recording cut short: dictation stopped", 10s)) << rig.shell.log();
    }));
    const auto status = rig.app->waitFor(30s);
    ASSERT_TRUE(status) << "still running\n" << rig.shell.log();
    EXPECT_EQ(*status, 0) << rig.shell.log();
    EXPECT_EQ(endpoint.audio().size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return rig.target.typed() == "Held at quit."; }, 10s))
        << "typed: '" << rig.target.typed() << "'\n" << rig.shell.log();
    EXPECT_FALSE(logged(rig.shell, "said at quit")) << rig.shell.log();
#endif
}

}  // namespace e2e_SoundServerOutageTests
using namespace e2e_SoundServerOutageTests;
}  // namespace quorlane::e2e
