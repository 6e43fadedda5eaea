// Live partials as a person meets them: the tray application runs the Nemotron engine on a small
// random model in the published layout (its words are nonsense), xdotool holds the hotkey while
// espeak-ng speech plays into the virtual microphone, partial text reaches the indicator while
// the speech still plays, and the final text is typed into a Qt window's line edit.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_NemotronLivePartialsEndToEndTests {

using namespace std::chrono_literals;

TEST(NemotronLivePartials, PartialsReachTheIndicatorWhileSpeakingAndTheFinalTextIsTyped) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Write this down while I am still speaking, word after word after word.", 130));

    e2e::ShellHarness shell;
    shell.markOnboarded();
    ASSERT_TRUE(e2e::makeNemotronModel(e2e::installedNemotronModel(shell)));

    shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(true, true)}});

    e2e::InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));

    auto app = shell.start({}, {"QUORLANE_LOG_LEVEL=debug"});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    ASSERT_TRUE(shell.waitForLog("nemotron model ready (1120ms chunks)", 30s)) << shell.log();
    ASSERT_TRUE(target.activate());

    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);
    auto player = e2e::Subprocess::start({"paplay", "-d", "vsink", speech.string()});
    ASSERT_TRUE(player) << player.error();
    // Partials while the speech still plays, shown on the indicator.
    const bool partialWhileSpeaking =
        e2e::waitUntil([&] { return e2e::occurrences(shell.log(), "nemotron partial text") >= 1; }, 8s);
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(e2e::keepScreenshot("nemotron-live-partials.png"));
    player->waitFor(30s);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    EXPECT_TRUE(partialWhileSpeaking) << shell.log();
    EXPECT_GE(e2e::occurrences(shell.log(), "nemotron partial text"), 2u) << "the text grew chunk by chunk\n" << shell.log();

    // The random model's words are nonsense: what counts is that its final text was typed.
    EXPECT_TRUE(e2e::waitUntil([&] { return !target.typed().empty(); }, 30s)) << shell.log();
    std::printf("the Nemotron engine typed: '%s'\n", target.typed().c_str());
#endif
}

}  // namespace e2e_NemotronLivePartialsEndToEndTests
}  // namespace quorlane
