// Quitting with a dictation still owed, as a person meets it: the program runs on a desktop with
// its own accessibility bus and no clipboard manager, the window the take was spoken into has
// stopped answering, and the bus stops too. The quit window says which words are lost; while it
// waits to be read the bus answers again and the hotkey is pressed, and nothing starts. The whole
// run's log, at its most talkative level, never holds a word of the take.
#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateAccessibilitySession.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_QuitNoticeEndToEndTests {

using namespace std::chrono_literals;

std::size_t linesWith(const std::string& log, const std::string& piece) {
    std::size_t count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(piece) != std::string::npos) ++count;
    return count;
}

bool pastePreviousOffered(const nlohmann::json& menu) {
    const nlohmann::json* item = menuItem(menu, {"Speech to Text", "Paste Previous Dictation"});
    return item && item->at("enabled").get<bool>();
}

TEST(QuitNoticeEndToEnd, ADictationLostAtQuitIsSaidOnScreenNeverLoggedAndNothingStartsMeanwhile) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    // Words no log line holds by chance (a port or a process number could hold digits).
    const std::string secret = "Ask Gwendolyn for the quokka passphrase.";
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(writeSpeech(speech, "Please keep this between us."));
    std::atomic<int> uploads{0};
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
        ++uploads;
        response.set_content(nlohmann::json{{"text", secret}}.dump(), "application/json");
    });
    server.start();

    std::string problem;
    PrivateAccessibilitySession session;
    ASSERT_TRUE(session.start(problem, {.ownDisplay = true, .windowManager = true})) << problem;
    const PrivateXServer::UseDisplay display(session.server());
    InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));

    ShellHarness shell;
    shell.markOnboarded();
    nlohmann::json configuration;
    configuration["speechToText"] = localEndpointSpeechSettings(server.url("/v1"));
    shell.writeConfiguration(configuration);
    auto app = session.startProgram(shell, {}, {"QUORLANE_LOG_LEVEL=trace"});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 30s)) << shell.log();
    ASSERT_TRUE(target.activate());

    // The target stops answering: its paste stays owed, and nothing on this desktop keeps it.
    ASSERT_EQ(::kill(target.pid(), SIGSTOP), 0);
    holdHotkeyOver(speech);
    ASSERT_TRUE(shell.waitForMenu(pastePreviousOffered, 30s)) << "the take was never inserted\n" << shell.log();
    EXPECT_EQ(uploads.load(), 1);
    session.stop(PrivateAccessibilitySession::Part::daemon);

    ASSERT_EQ(::kill(app->pid(), SIGTERM), 0);
    ASSERT_TRUE(shell.waitForLog("said at quit", 20s)) << shell.log();
    // While the quit window waits to be read: the bus answers again and the hotkey is pressed.
    session.resume(PrivateAccessibilitySession::Part::daemon);
    holdHotkeyOver(speech);
    // Read and closed as the person would; it would go by itself after a while.
    const auto found = run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quorlane$"}, 10s);
    const std::string window = found.output.substr(0, found.output.find('\n'));
    if (!window.empty()) {
        (void)run({"xdotool", "windowactivate", "--sync", window});
        (void)run({"xdotool", "key", "--window", window, "Return"});
    }
    const auto status = app->waitFor(40s);
    ::kill(target.pid(), SIGCONT);
    ASSERT_TRUE(status) << "still running\n" << shell.log();
    EXPECT_EQ(*status, 0) << shell.log();

    const std::string log = shell.log();
    for (const std::string piece : {"Gwendolyn", "quokka", "passphrase", "between us"})
        EXPECT_EQ(log.find(piece), std::string::npos) << "the log holds \"" << piece << "\"\n" << log;
    EXPECT_EQ(linesWith(log, "said at quit: the quit notice (1 dictation(s) lost"), 1u) << log;
    const std::string afterQuit = log.substr(log.find("said at quit"));
    EXPECT_EQ(linesWith(log, "stt runtime started"), 1u) << log;
    for (const char* started : {"STARTED", "stt activation requested", "engine.start"})
        EXPECT_EQ(linesWith(afterQuit, started), 0u) << started << " after the quit began\n" << log;
    EXPECT_EQ(uploads.load(), 1);
#endif
}

}  // namespace e2e_QuitNoticeEndToEndTests
}  // namespace quorlane::e2e
