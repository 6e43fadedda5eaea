// Quitting while work is under way: the tray's Quit or SIGTERM during a dictation whose
// transcription the local endpoint holds, during a window search whose description it holds, and
// during a model download from a local Hub. The application stops its features, joins their
// work and ends by returning from main, with status 0; a take that cannot land within the quit's
// bound is named in the quit notice first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ResumingHub.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_QuitDuringWorkTests {

using namespace std::chrono_literals;

// An endpoint that holds every request to its route until the test lets go.
struct HeldEndpoint {
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool released = false;
    test::LocalHTTPServer server;

    explicit HeldEndpoint(const std::string& route = "/v1/audio/transcriptions") {
        server.routes().Post(route, [this](const httplib::Request&, httplib::Response& response) {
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
    nlohmann::json configuration;
    configuration["speechToText"] = e2e::localEndpointSpeechSettings(baseURL);
    shell.writeConfiguration(configuration);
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
constexpr Quit bothWays[] = {Quit::trayMenu, Quit::terminationSignal};

const char* quitName(Quit quit) { return quit == Quit::trayMenu ? "tray Quit" : "SIGTERM"; }

// Quits the running application and checks that it ended at once, with success, its work joined.
// `meanwhile` runs once the quit was asked for, as the person reads what the quit says.
void quitAndExpectAnOrderlyEnd(const e2e::ShellHarness& shell, e2e::Subprocess& app, Quit quit, const char* during,
                               const std::function<void()>& meanwhile = {}) {
    const auto asked = std::chrono::steady_clock::now();
    if (quit == Quit::trayMenu) ASSERT_EQ(shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
    else ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    if (meanwhile) meanwhile();
    // Generous, so a loaded machine does not fail the test; the time taken goes to the log.
    const auto status = app.waitFor(30s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("quit during %s (%s) -> process ended: %.2f s\n", during, quitName(quit), seconds);
    ASSERT_TRUE(status) << "still running\n" << shell.log();
    EXPECT_EQ(*status, 0) << shell.log();
    EXPECT_EQ(shell.log().find("still running after"), std::string::npos) << "work outstayed its stop\n" << shell.log();
}

TEST(QuitDuringWork, QuittingDuringADictationEndsTheProcessAtOnceWithSuccess) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_EQ(e2e::run({"espeak-ng", "-w", speech.string(), "A sentence nobody waits for."}, 20s).exitCode, 0);

    for (const Quit quit : bothWays) {
        SCOPED_TRACE(quitName(quit));
        HeldEndpoint endpoint;
        e2e::ShellHarness shell;
        shell.markOnboarded();
        writeDictationConfiguration(shell, endpoint.server.url("/v1"));
        auto app = shell.start();
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();

        dictate(speech);
        ASSERT_TRUE(endpoint.waitForRequest()) << "the take was never sent\n" << shell.log();

        // The take never gets its words within the quit's bound: the quit notice names it lost.
        ASSERT_NO_FATAL_FAILURE(quitAndExpectAnOrderlyEnd(shell, *app, quit, "a dictation", [&] {
            EXPECT_TRUE(shell.waitForLog("said at quit", 20s)) << shell.log();
            const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quorlane$"}, 10s);
            const std::string window = found.output.substr(0, found.output.find('\n'));
            if (window.empty()) return;
            (void)e2e::run({"xdotool", "windowactivate", "--sync", window});
            (void)e2e::run({"xdotool", "key", "Return"});
        }));
        EXPECT_NE(shell.log().find("stt runtime stopped"), std::string::npos) << shell.log();
        EXPECT_NE(shell.log().find("the dictation under way lost"), std::string::npos) << shell.log();
    }
#endif
}

// The search describes the windows it found through a local endpoint that holds its reply: the
// quit comes while the search waits for that description.
TEST(QuitDuringWork, QuittingDuringAWindowSearchEndsTheProcessAtOnceWithSuccess) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the text window fixture is not built";
#else
    for (const Quit quit : bothWays) {
        SCOPED_TRACE(quitName(quit));
        HeldEndpoint endpoint("/v1/chat/completions");
        e2e::ShellHarness shell;
        shell.markOnboarded();
        nlohmann::json configuration;
        configuration["windowSearch"] = {
            {"enabled", true},
            {"observability", "picker"},
            {"autoPick", "alwaysAsk"},
            {"describeBackend", "localAPI"},
            {"describeBlocking", true},
            {"api", {{"baseURL", endpoint.server.url("/v1")}, {"apiKey", ""}, {"model", "test-vlm"}}},
            {"textSearchHotkey", {{"modifiers", {"control", "option"}}, {"key", {{"rawValue", 49}}}}},
        };
        shell.writeConfiguration(configuration);

        auto window = e2e::Subprocess::start(
            {QUORLANE_INSERTION_TARGET, "text", "--title", "Quit note", "--text", "Harbour timetable"},
            e2e::Subprocess::Options{false, true});
        ASSERT_TRUE(window) << window.error();
        ASSERT_TRUE(e2e::waitUntil([] { return e2e::findWindow({"--name", "^Quit note$"}).has_value(); }, 10s));

        auto app = shell.start();
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForLog("windowsearch runtime started", 20s)) << shell.log();
        ASSERT_EQ(e2e::run({"xdotool", "key", "ctrl+alt+space"}).exitCode, 0);
        std::optional<e2e::WindowBox> prompt;
        ASSERT_TRUE(e2e::waitUntil([&] { return (prompt = e2e::findWindow({"--name", "^Search Windows$"})).has_value(); }, 10s))
            << shell.log();
        e2e::run({"xdotool", "windowactivate", "--sync", prompt->id});
        ASSERT_EQ(e2e::run({"xdotool", "type", "--delay", "20", "harbour timetable"}).exitCode, 0);
        ASSERT_EQ(e2e::run({"xdotool", "key", "Return"}).exitCode, 0);
        ASSERT_TRUE(endpoint.waitForRequest()) << "no window was described\n" << shell.log();

        ASSERT_NO_FATAL_FAILURE(quitAndExpectAnOrderlyEnd(shell, *app, quit, "a window search"));
        EXPECT_NE(shell.log().find("windowsearch runtime stopped"), std::string::npos) << shell.log();
    }
#endif
}

// The Download button on the line of the Nemotron row of the Models pane.
std::optional<e2e::ShownAccessible> nemotronDownload(pid_t pid) {
    const auto buttons = [pid](std::string_view prefix) {
        return e2e::showingAccessibles(pid, ATSPI_ROLE_PUSH_BUTTON, [prefix](std::string_view name) { return name.starts_with(prefix); });
    };
    const auto row = buttons("Nemotron");
    if (row.empty()) return std::nullopt;
    for (const auto& button : buttons("Download"))
        if (std::abs(button.centreY() - row.front().centreY()) < row.front().height / 2) return button;
    return std::nullopt;
}

// A speech model fetched from a local Hub, started with the Models pane's Download button: the quit
// comes halfway through the file. Quitting is not the person's Cancel: the partial stays with what
// vouches for it, and the next launch's Download asks the Hub only for the rest.
TEST(QuitDuringWork, QuittingDuringAModelDownloadEndsAtOnceAndTheNextLaunchResumes) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    test::TempDir made;
    ASSERT_TRUE(e2e::makeNemotronModel(made.path() / "nemotron.gguf"));
    const std::string bytes = e2e::fileText(made.path() / "nemotron.gguf");
    for (const Quit quit : bothWays) {
        SCOPED_TRACE(quitName(quit));
        e2e::ResumingHub hub(bytes);
        const std::size_t half = bytes.size() / 2;
        hub.holdAt = half;
        e2e::ShellHarness shell;
        shell.markOnboarded();
        shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(false, false)}});
        const std::vector<std::string> environment{"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hub.url()};
        const auto model = e2e::installedNemotronModel(shell);
        const auto partial = model.parent_path() / ("." + model.filename().string() + ".incomplete");
        // The log holds every launch's lines: the launch waited for is the `launch`th.
        const auto launched = [&](std::size_t launch) {
            const std::string log = shell.log();
            std::size_t count = 0;
            for (auto at = log.find("launched (version "); at != std::string::npos; at = log.find("launched (version ", at + 1))
                ++count;
            return count >= launch;
        };
        const auto downloadFromThePane = [&](e2e::Subprocess& app, std::size_t launch) {
            ASSERT_TRUE(e2e::waitUntil([&] { return launched(launch); }, 20s)) << shell.log();
            const auto settings = e2e::openModelsPane(shell);
            ASSERT_TRUE(settings) << settings.error() << "\n" << shell.log();
            std::optional<e2e::ShownAccessible> download;
            ASSERT_TRUE(e2e::waitUntil([&] { return (download = nemotronDownload(app.pid())).has_value(); }, 15s))
                << "no Download on Nemotron's row\n" << shell.log();
            e2e::clickAt(download->centreX(), download->centreY());
        };
        {
            auto app = shell.start({}, environment);
            ASSERT_TRUE(app) << app.error();
            ASSERT_NO_FATAL_FAILURE(downloadFromThePane(*app, 1));
            ASSERT_TRUE(e2e::waitUntil([&] {
                std::error_code error;
                return std::filesystem::file_size(partial, error) == half;
            }, 20s)) << "the download did not reach its middle\n" << shell.log();
            ASSERT_NO_FATAL_FAILURE(quitAndExpectAnOrderlyEnd(shell, *app, quit, "a model download"));
        }
        std::error_code error;
        EXPECT_EQ(std::filesystem::file_size(partial, error), half) << "the partial was not kept";
        EXPECT_TRUE(std::filesystem::exists(model.parent_path() / ("." + model.filename().string() + ".resume")));

        hub.holdAt = 0;
        auto again = shell.start({}, environment);
        ASSERT_TRUE(again) << again.error();
        ASSERT_NO_FATAL_FAILURE(downloadFromThePane(*again, 2));
        ASSERT_TRUE(e2e::waitUntil([&] { return e2e::fileText(model) == bytes; }, 30s)) << shell.log();
        const auto ranges = hub.ranges();
        ASSERT_EQ(ranges.size(), 2u);
        EXPECT_EQ(ranges[1], "bytes=" + std::to_string(half) + "-");
        EXPECT_EQ(hub.served.load(), bytes.size()) << "no byte fetched twice";
        EXPECT_FALSE(std::filesystem::exists(partial));
        ASSERT_NO_FATAL_FAILURE(quitAndExpectAnOrderlyEnd(shell, *again, quit, "nothing"));
    }
#endif
}

// A quit that cannot go on (one of its steps never returns, as under a file system that stopped
// answering) still ends the process once its bound has passed, shortened here from 45 s: with
// status 1 and a line in the log saying why, whether the tray's Quit or SIGTERM asked for it.
TEST(QuitDuringWork, AQuitThatStallsEndsTheProcessAfterItsBound) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    for (const Quit quit : bothWays) {
        SCOPED_TRACE(quitName(quit));
        e2e::ShellHarness shell;
        shell.markOnboarded();
        auto app = shell.start({}, {"QUORLANE_TEST_QUIT_BACKSTOP_SECONDS=2"});
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForLog("launched (version ", 20s)) << shell.log();
        ASSERT_EQ(shell.control({"stall-quit"}).value_or(""), "ok\n") << shell.log();
        if (quit == Quit::trayMenu) ASSERT_EQ(shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
        else ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
        const auto status = app->waitFor(30s);
        ASSERT_TRUE(status) << "still running\n" << shell.log();
        EXPECT_EQ(*status, 1) << shell.log();
        const std::string log = shell.log();
        EXPECT_NE(log.find("the quit stalls here"), std::string::npos) << log;
        EXPECT_NE(log.find("the quit has not ended after 2 s; ending the process"), std::string::npos) << log;
    }
#endif
}

}  // namespace e2e_QuitDuringWorkTests
}  // namespace quorlane
