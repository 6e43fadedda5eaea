// The models folder stops answering (a bindfs whose daemon is stopped, as a network disk after a
// suspend): a launch shows its tray and says which folder does not answer, the Models pane opens
// without freezing the tray, a press records at once, and Quit from the tray or SIGTERM ends the
// process in an orderly way, leaving at most threads stuck in the kernel.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "support/StallableMount.hpp"
#include "e2e/Subprocess.hpp"
#include "support/ScopedEnv.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_ModelsFolderStallEndToEndTests {

using namespace std::chrono_literals;

enum class Quit { trayMenu, terminationSignal };
constexpr Quit bothWays[] = {Quit::trayMenu, Quit::terminationSignal};
const char* quitName(Quit quit) { return quit == Quit::trayMenu ? "tray Quit" : "SIGTERM"; }

std::filesystem::path modelsFolder(const e2e::ShellHarness& shell) { return shell.dataFolder() / "quorlane" / "models"; }

// The tray answers: its menu comes back over the control socket, which the interface thread serves.
bool trayAnswers(const e2e::ShellHarness& shell) {
    return shell.waitForMenu([](const nlohmann::json&) { return true; }, 5s).has_value();
}

// Asks for the quit and expects the process to end by returning from main, not by the backstop.
// With `notice`, the quit names a lost take first: the person reads it and closes it.
// The mount is stopped from outside at a moment the program chooses nothing about: a request its
// daemon read just before may be held, and the thread in it with it, which only the disk can end.
void quitAndExpectAnOrderlyEnd(const e2e::ShellHarness& shell, e2e::Subprocess& app, Quit quit,
                               test::StallableMount& mount, bool notice = false) {
    const auto asked = std::chrono::steady_clock::now();
    if (quit == Quit::trayMenu) ASSERT_EQ(shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
    else ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    if (notice) {
        EXPECT_TRUE(shell.waitForLog("said at quit", 20s)) << shell.log();
        const auto found = e2e::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quorlane$"}, 10s);
        const std::string window = found.output.substr(0, found.output.find('\n'));
        if (!window.empty()) {
            (void)e2e::run({"xdotool", "windowactivate", "--sync", window});
            (void)e2e::run({"xdotool", "key", "Return"});
        }
    }
    // A hang guard well short of the quit's 45 s backstop.
    const auto status = app.waitForEndBesideAHeldRequest(30s, [&] { mount.go(); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    std::printf("quit with the models folder stalled (%s) -> process ended: %.2f s\n", quitName(quit), seconds);
    ASSERT_TRUE(status) << "still running\n" << shell.log();
    EXPECT_EQ(*status, 0) << shell.log();
    EXPECT_EQ(shell.log().find("ending the process"), std::string::npos) << shell.log();
}

// Under the address sanitizer the leak check at exit stops every thread first, and a thread left in
// a request the stalled disk never answers cannot be stopped: the check, not the program, would
// hold the exit until the disk answers. These quits leave such threads by design.
std::optional<std::string> optionsWithoutLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    if (options == nullptr || *options == '\0') return std::nullopt;
    return std::string(options) + ":detect_leaks=0";
}

TEST(ModelsFolderStall, ALaunchShowsItsTraySaysWhichFolderDoesNotAnswerAndQuits) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    for (const Quit quit : bothWays) {
        SCOPED_TRACE(quitName(quit));
        e2e::ShellHarness shell;
        test::TempDir behind;
        shell.markOnboarded();
        shell.writeConfiguration({{"speechToText", e2e::whisperSpeechSettings()}});
        std::optional<e2e::Subprocess> app;
        // After the program: it goes first, letting the daemon go on before the program is ended.
        test::StallableMount mount(behind.path(), modelsFolder(shell));
        if (mount.problem()) GTEST_SKIP() << *mount.problem();
        mount.stall();
        std::optional<test::ScopedEnv> leakCheck;
        if (const auto options = optionsWithoutLeakCheck()) leakCheck.emplace("ASAN_OPTIONS", options->c_str());

        auto started = shell.start();
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("launched (version ", 20s)) << shell.log();
        EXPECT_TRUE(trayAnswers(shell)) << shell.log();
        EXPECT_TRUE(shell.waitForLog("The models folder (" + modelsFolder(shell).string() + ") does not answer", 10s))
            << shell.log();
        ASSERT_NO_FATAL_FAILURE(quitAndExpectAnOrderlyEnd(shell, *app, quit, mount));
    }
#endif
}

TEST(ModelsFolderStall, TheModelsPaneOpenedDuringAStallLeavesTheTrayAnsweringAndQuits) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    for (const Quit quit : bothWays) {
        SCOPED_TRACE(quitName(quit));
        e2e::ShellHarness shell;
        test::TempDir behind;
        shell.markOnboarded();
        shell.writeConfiguration({{"speechToText", e2e::whisperSpeechSettings()}});
        std::optional<e2e::Subprocess> app;
        test::StallableMount mount(behind.path(), modelsFolder(shell));
        if (mount.problem()) GTEST_SKIP() << *mount.problem();

        std::optional<test::ScopedEnv> leakCheck;
        if (const auto options = optionsWithoutLeakCheck()) leakCheck.emplace("ASAN_OPTIONS", options->c_str());
        auto started = shell.start({}, {"-u AT_SPI_BUS_ADDRESS"});
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("launched (version ", 20s)) << shell.log();
        mount.stall();
        const auto opened = e2e::openModelsPane(shell);
        ASSERT_TRUE(opened) << opened.error() << "\n" << shell.log();
        // Asked again and again while the pane looks at the folder.
        for (int ask = 0; ask < 5; ++ask) EXPECT_TRUE(trayAnswers(shell)) << "ask " << ask << "\n" << shell.log();
        ASSERT_NO_FATAL_FAILURE(quitAndExpectAnOrderlyEnd(shell, *app, quit, mount));
    }
#endif
}

// An on-device engine whose model lives on the stalled folder: the press records at once, the
// release says within seconds that the models folder does not answer (the audio kept), and the
// quit after the disk answered again ends.
TEST(ModelsFolderStall, APressWithItsModelOnTheStalledFolderRecordsAtOnce) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE)
    GTEST_SKIP() << "the application is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Nobody waits for the disk."));
    e2e::ShellHarness shell;
    test::TempDir behind;
    shell.markOnboarded();
    shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(false, false)}});
    e2e::InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));
    std::optional<e2e::Subprocess> app;
    test::StallableMount mount(behind.path(), modelsFolder(shell));
    if (mount.problem()) GTEST_SKIP() << *mount.problem();
    ASSERT_TRUE(e2e::makeNemotronModel(e2e::installedNemotronModel(shell)));

    auto started = shell.start({}, {"-u AT_SPI_BUS_ADDRESS"});
    ASSERT_TRUE(started) << started.error();
    app.emplace(std::move(*started));
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    ASSERT_TRUE(shell.waitForLog("launched (version ", 20s)) << shell.log();
    mount.stall();

    ASSERT_TRUE(target.activate());
    e2e::holdHotkeyOver(speech);
    // The microphone ran while the key was held, not once the disk answered; the take then says
    // why it cannot be transcribed, its audio kept for later (a guard, not a timing).
    EXPECT_TRUE(shell.waitForLog("stt hotkey to mic-live ms=", 5s)) << shell.log();
    EXPECT_TRUE(shell.waitForLog("failure notice: Transcription failed: the models folder does not answer \u2014 Audio kept "
                                 "\u2014 Reprocess Previous Audio in the menu",
                                 10s))
        << shell.log();
    EXPECT_TRUE(trayAnswers(shell)) << shell.log();
    EXPECT_TRUE(target.typed().empty());
    // The disk answers again before the quit (a quit during the stall is the tests' above).
    mount.go();
    ASSERT_NO_FATAL_FAILURE(quitAndExpectAnOrderlyEnd(shell, *app, Quit::terminationSignal, mount));
#endif
}

}  // namespace e2e_ModelsFolderStallEndToEndTests
}  // namespace quorlane
