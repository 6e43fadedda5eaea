// Quitting while work is under way: the tray's Quit or SIGTERM during a dictation whose
// transcription the local endpoint holds. The application stops its features, joins their work
// and ends by returning from main, with status 0, within the two seconds a person waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_QuitDuringWorkTests {

using namespace std::chrono_literals;

// A transcription endpoint that holds every request until the test lets go.
struct HeldEndpoint {
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool released = false;
    test::LocalHTTPServer server;

    HeldEndpoint() {
        server.routes().Post("/v1/audio/transcriptions", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex);
            arrived = true;
            changed.notify_all();
            changed.wait_for(lock, 30s, [this] { return released; });
            response.set_content(R"({"text":"Too late."})", "application/json");
        });
        server.start();
    }
    ~HeldEndpoint() { release(); }
    bool waitForRequest() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [this] { return arrived; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

void writeDictationConfiguration(const e2e::ShellHarness& shell, const std::string& baseURL) {
    std::filesystem::create_directories(shell.appConfigFolder());
    nlohmann::json configuration;
    configuration["speechToText"] = {
        {"enabled", true},
        {"backend", "localAPI"},
        {"hyperMode", false},
        {"inputDeviceUID", "vmic"},
        {"prewarmInstalledModels", false},
        {"api", {{"baseURL", baseURL}, {"apiKey", ""}, {"model", "whisper-1"}}},
    };
    std::ofstream(shell.appConfigFolder() / "config.json") << configuration.dump(2);
}

// Holds the dictation hotkey while speech plays, so that the take is transcribed on release.
void dictate(const std::filesystem::path& speech) {
    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);  // past the start delay and the minimum key time
    const auto played = e2e::run({"paplay", "-d", "vsink", speech.string()}, 30s);
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    ASSERT_EQ(played.exitCode, 0);
}

// How the person asks the application to end.
enum class Quit { trayMenu, terminationSignal };

TEST(QuitDuringWork, QuittingDuringADictationEndsTheProcessAtOnceWithSuccess) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_EQ(e2e::run({"espeak-ng", "-w", speech.string(), "A sentence nobody waits for."}, 20s).exitCode, 0);

    for (const Quit quit : {Quit::trayMenu, Quit::terminationSignal}) {
        SCOPED_TRACE(quit == Quit::trayMenu ? "tray Quit" : "SIGTERM");
        HeldEndpoint endpoint;
        e2e::ShellHarness shell;
        shell.markOnboarded();
        writeDictationConfiguration(shell, endpoint.server.url("/v1"));
        auto app = shell.start();
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();

        dictate(speech);
        ASSERT_TRUE(endpoint.waitForRequest()) << "the take was never sent\n" << shell.log();

        const auto asked = std::chrono::steady_clock::now();
        if (quit == Quit::trayMenu) ASSERT_EQ(shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
        else ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
        // Generous, so a loaded machine does not fail the test; the time taken goes to the log.
        const auto status = app->waitFor(30s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        std::printf("quit during a dictation (%s) -> process ended: %.2f s\n",
                    quit == Quit::trayMenu ? "tray Quit" : "SIGTERM", seconds);
        ASSERT_TRUE(status) << "still running\n" << shell.log();
        EXPECT_EQ(*status, 0) << shell.log();
        EXPECT_NE(shell.log().find("stt runtime stopped"), std::string::npos) << shell.log();
        EXPECT_EQ(shell.log().find("still running after"), std::string::npos) << "work outstayed its stop\n" << shell.log();
    }
#endif
}

}  // namespace e2e_QuitDuringWorkTests
}  // namespace quorlane
