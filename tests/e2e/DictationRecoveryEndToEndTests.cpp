// Dictation recovery as a person meets it: a take whose window closed while it was being
// transcribed types into nothing; "Paste Previous Dictation" in the tray menu then types the kept
// text into the window the user opened instead. The speech engine is a server on 127.0.0.1 that
// holds its answer until the test has closed the first window.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <atomic>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_DictationRecoveryEndToEndTests {

using namespace std::chrono_literals;
using nlohmann::json;

// The reply the local endpoint gives whatever audio arrives. It differs from the sentence that is
// played, so finding it in a target's file shows that the endpoint's answer was typed there.
constexpr const char* transcript = "Recovered through the tray menu.";

// Reads the whole file anew on each call, so it can be polled while the target is still writing. A
// file that does not exist reads as an empty string, just like an empty one.
std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// False means either that the flag is off or that the menu has no such item. A caller that needs
// to tell them apart first waits for the item with e2e::menuItem. An item without the named key
// makes at() throw.
bool menuFlag(const json& snapshot, const std::vector<std::string>& path, const char* name) {
    const json* item = e2e::menuItem(snapshot, path);
    return item && item->at(name).get<bool>();
}

// Two gates fix the order: the handler opens one when the audio arrives, the test then closes the
// window, and only after that opens the other to release the answer. The insertion therefore runs
// when its window is already gone.
TEST(DictationRecoveryEndToEnd, TheTrayMenuPastesATakeWhoseWindowClosedIntoTheNextWindow) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Please keep this sentence for later."));

    // Both gates are declared before the server because its handler holds references to them:
    // locals are destroyed in reverse order, so the gates outlive the server.
    test::Gate uploaded;
    test::Gate answer;
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
        uploaded.open();
        // The limit lets the handler finish even if an assertion ends the test before the gate is
        // opened. The result is not checked, so the transcript is sent after a timeout too.
        answer.wait(30s);
        response.set_content(json{{"text", transcript}}.dump(), "application/json");
    });
    server.start();

    e2e::ShellHarness shell;
    shell.markOnboarded();
    json configuration;
    configuration["speechToText"] = e2e::localEndpointSpeechSettings(server.url("/v1"));
    // Both pastes further down have to happen while the take is still offered, so this test sets
    // the window itself instead of relying on the helper's settings.
    configuration["speechToText"]["transcriptRecoveryWindow"] = 300;
    shell.writeConfiguration(configuration);

    const auto firstOut = folder.path() / "first.txt";
    // env -u drops AT_SPI_BUS_ADDRESS from the target's environment, so the target does not
    // inherit the accessibility bus address the test runs with.
    auto first = e2e::Subprocess::start(
        {"env", "-u", "AT_SPI_BUS_ADDRESS", QUORLANE_INSERTION_TARGET, "target", "--out", firstOut.string()});
    ASSERT_TRUE(first) << first.error();
    std::optional<e2e::WindowBox> window;
    // The predicate stores the window it finds, so once this assertion holds, window->id can be
    // read without another check.
    ASSERT_TRUE(e2e::waitUntil([&] { return (window = e2e::findWindow({"--name", "Insertion target"})).has_value(); }, 10s));

    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    // Waits for the item to exist, whatever its state. Without this, the check below would also
    // pass on a menu that has not been filled yet, because menuFlag returns false for a missing
    // item.
    const auto before = shell.waitForMenu([](const json& m) { return e2e::menuItem(m, {"Speech to Text", "Paste Previous Dictation"}); });
    ASSERT_TRUE(before) << shell.log();
    EXPECT_FALSE(menuFlag(*before, {"Speech to Text", "Paste Previous Dictation"}, "enabled")) << "nothing is kept yet";
    // Activated only after the application has started, so that the target is the active window
    // when the hotkey goes down. With --sync, xdotool returns once the window is active.
    ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);

    // The take: speech while the hotkey is held.
    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);  // past the start delay and the minimum key time
    // Blocks until playback ends, so the keys stay down for the whole sentence. The exit code is
    // checked only after keyup; asserting here would leave ctrl+alt pressed for whatever runs
    // next.
    const auto played = e2e::run({"paplay", "-d", "vsink", speech.string()}, 30s);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    ASSERT_EQ(played.exitCode, 0);

    // While the engine works, the window the take was meant for goes away.
    ASSERT_TRUE(uploaded.wait(30s)) << "nothing was uploaded\n" << shell.log();
    first->stop();
    // The window may stay listed for a moment after its process is stopped. Releasing the answer
    // before it is gone could let the insertion still find it.
    ASSERT_TRUE(e2e::waitUntil([] { return !e2e::findWindow({"--name", "Insertion target"}).has_value(); }, 10s));
    answer.open();

    // The insertion finds no window; the text is kept and the menu offers it.
    const auto offered = shell.waitForMenu(
        [](const json& m) { return menuFlag(m, {"Speech to Text", "Paste Previous Dictation"}, "enabled"); }, 20s);
    ASSERT_TRUE(offered) << shell.log();
    // Let the failed paste's keystroke reach the server before another window can take it.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(fileText(firstOut).find(transcript), std::string::npos);

    const auto secondOut = folder.path() / "second.txt";
    auto second = e2e::Subprocess::start(
        {"env", "-u", "AT_SPI_BUS_ADDRESS", QUORLANE_INSERTION_TARGET, "target", "--out", secondOut.string()});
    ASSERT_TRUE(second) << second.error();
    // Both targets share one window name. The search can only mean the new one because the first
    // was seen to disappear before the answer was released.
    ASSERT_TRUE(e2e::waitUntil([&] { return (window = e2e::findWindow({"--name", "Insertion target"})).has_value(); }, 10s));
    ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);
    EXPECT_EQ(fileText(secondOut), "") << "the failed paste reached the new window";

    // A control call that yields no value becomes an empty string and fails the comparison. The
    // "ok" only acknowledges the trigger; the typing is checked separately by polling the file.
    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Paste Previous Dictation"}).value_or(""), "ok\n");
    // Compares the whole content, so a partial, repeated or foreign text fails as well as a
    // missing one.
    EXPECT_TRUE(e2e::waitUntil([&] { return fileText(secondOut) == transcript; }, 10s))
        << "typed: '" << fileText(secondOut) << "'\n"
        << shell.log();

    // The entry stays offered until its window ends: a second paste types the text again.
    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Paste Previous Dictation"}).value_or(""), "ok\n");
    EXPECT_TRUE(e2e::waitUntil([&] { return fileText(secondOut) == std::string(transcript) + transcript; }, 10s))
        << "typed: '" << fileText(secondOut) << "'\n"
        << shell.log();
    EXPECT_EQ(app->stop(5s), 0);
#endif
}

// Moves on by one character after each match, so overlapping matches count: "aa" occurs twice in
// "aaa", at 0 and at 1.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Two takes kept (each one's window closed while it was transcribed) outlive a kill: the next
// launch says so and Paste Previous Dictation gives both back, oldest first, each once; the
// launch after that gives nothing back.
TEST(DictationRecoveryEndToEnd, TakesKeptBeforeAKillComeBackAtTheNextLaunchOnce) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::environment("QUORLANE_DESKTOP_TRAY") != "1") GTEST_SKIP() << "needs the desktop's tray (with-desktop --tray)";
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Please keep this sentence for later."));

    // The same index selects a take's transcript and its two gates, so each take can be held and
    // released on its own.
    const std::array<std::string, 2> transcripts{"First kept sentence.", "Second kept sentence."};
    std::array<test::Gate, 2> uploaded;
    std::array<test::Gate, 2> answer;
    std::atomic<int> requests{0};
    test::LocalHTTPServer server;
    server.routes().Post("/v1/audio/transcriptions", [&](const httplib::Request&, httplib::Response& response) {
        // Keeps the index inside the two-element arrays: the first request gets 0, the second 1,
        // and a further one would get 1 again. The counter is atomic because handlers run outside
        // the test's thread.
        const int n = std::min(requests++, 1);
        uploaded[n].open();
        answer[n].wait(30s);
        response.set_content(json{{"text", transcripts[n]}}.dump(), "application/json");
    });
    server.start();

    e2e::ShellHarness shell;
    shell.markOnboarded();
    json configuration;
    configuration["speechToText"] = e2e::localEndpointSpeechSettings(server.url("/v1"));
    shell.writeConfiguration(configuration);

    // Starts a target writing to the given file and returns once its window is active. A failed
    // start, search or activation gives nullopt; on success the process handle is moved out and
    // belongs to the caller.
    const auto openTarget = [&](const std::filesystem::path& out) -> std::optional<e2e::Subprocess> {
        auto target = e2e::Subprocess::start(
            {"env", "-u", "AT_SPI_BUS_ADDRESS", QUORLANE_INSERTION_TARGET, "target", "--out", out.string()});
        if (!target) return std::nullopt;
        std::optional<e2e::WindowBox> window;
        if (!e2e::waitUntil([&] { return (window = e2e::findWindow({"--name", "Insertion target"})).has_value(); }, 10s))
            return std::nullopt;
        if (e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode != 0) return std::nullopt;
        return std::move(*target);
    };

    auto app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    for (std::size_t n = 0; n < transcripts.size(); ++n) {
        SCOPED_TRACE("take " + std::to_string(n + 1));
        auto target = openTarget(folder.path() / ("take" + std::to_string(n) + ".txt"));
        ASSERT_TRUE(target);
        ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
        std::this_thread::sleep_for(400ms);  // past the start delay and the minimum key time
        const auto played = e2e::run({"paplay", "-d", "vsink", speech.string()}, 30s);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
        ASSERT_EQ(played.exitCode, 0);
        ASSERT_TRUE(uploaded[n].wait(30s)) << "nothing was uploaded\n" << shell.log();
        target->stop();
        ASSERT_TRUE(e2e::waitUntil([] { return !e2e::findWindow({"--name", "Insertion target"}).has_value(); }, 10s));
        answer[n].open();
        // The count has to grow with each pass, "1 take(s)" and then "2 take(s)", which shows that
        // the second take did not replace the first. Waiting here also keeps the kill below from
        // landing before the last take is kept.
        ASSERT_TRUE(shell.waitForLog(std::to_string(n + 1) + " take(s) kept for Paste Previous Dictation", 20s))
            << shell.log();
    }

    // Killed: no quit of its own, nothing said at quit.
    ASSERT_EQ(::kill(app->pid(), SIGKILL), 0);
    // The next launch starts only when this process has ended, so the two never run side by side.
    ASSERT_TRUE(app->waitFor(10s));

    app = shell.start();
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("2 take(s) kept by the last run given back", 20s)) << shell.log();
    const auto offered = shell.waitForMenu(
        [](const json& m) { return menuFlag(m, {"Speech to Text", "Paste Previous Dictation"}, "enabled"); }, 20s);
    ASSERT_TRUE(offered) << shell.log();
    const auto out = folder.path() / "after.txt";
    auto target = openTarget(out);
    ASSERT_TRUE(target);
    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Paste Previous Dictation"}).value_or(""), "ok\n");
    // Has to succeed before the second trigger, so that the two pastes cannot mix in the file and
    // the order can be read from it.
    ASSERT_TRUE(e2e::waitUntil([&] { return fileText(out) == transcripts[0]; }, 10s))
        << "typed: '" << fileText(out) << "'\n" << shell.log();
    ASSERT_EQ(shell.control({"menu-trigger Speech to Text > Paste Previous Dictation"}).value_or(""), "ok\n");
    // The target's file keeps growing with no separator, so the expected content is "First kept
    // sentence.Second kept sentence." This fails if the order is reversed or the first take is
    // typed twice.
    EXPECT_TRUE(e2e::waitUntil([&] { return fileText(out) == transcripts[0] + transcripts[1]; }, 10s))
        << "typed: '" << fileText(out) << "'\n" << shell.log();
    // Unlike the take in the test above, which could be pasted again, these are used up by one
    // paste each. The condition also holds if the item is gone from the menu altogether.
    EXPECT_TRUE(shell.waitForMenu(
        [](const json& m) { return !menuFlag(m, {"Speech to Text", "Paste Previous Dictation"}, "enabled"); }, 10s))
        << "both were handed back";
    EXPECT_EQ(app->stop(5s), 0);

    app = shell.start();
    ASSERT_TRUE(app) << app.error();
    // This line shows that the launch has already looked for kept takes, so the disabled item
    // checked below is not merely one that has yet to be enabled.
    ASSERT_TRUE(shell.waitForLog("0 take(s) kept by the last run given back", 20s)) << shell.log();
    const auto third = shell.waitForMenu([](const json& m) { return e2e::menuItem(m, {"Speech to Text", "Paste Previous Dictation"}); });
    ASSERT_TRUE(third) << shell.log();
    EXPECT_FALSE(menuFlag(*third, {"Speech to Text", "Paste Previous Dictation"}, "enabled")) << "given back once";
    EXPECT_EQ(occurrences(shell.log(), "kept dictations notice"), 1u) << shell.log();
    EXPECT_EQ(shell.log().find(transcripts[0]), std::string::npos) << "the log never holds a take's words";
    EXPECT_EQ(app->stop(5s), 0);
    target->stop();
#endif
}

}  // namespace e2e_DictationRecoveryEndToEndTests
using namespace e2e_DictationRecoveryEndToEndTests;
}  // namespace quorlane
