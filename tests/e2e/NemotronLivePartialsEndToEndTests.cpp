// Live partials as a person meets them: the tray application runs the Nemotron engine on a small
// random model in the published layout (its words are nonsense), xdotool holds the hotkey while
// espeak-ng speech plays into the virtual microphone, partial text reaches the indicator while
// the speech still plays, and the final text is typed into a Qt window's line edit.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_NemotronLivePartialsEndToEndTests {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

TEST(NemotronLivePartials, PartialsReachTheIndicatorWhileSpeakingAndTheFinalTextIsTyped) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_EQ(e2e::run({"espeak-ng", "-s", "130", "-w", speech.string(),
                        "Write this down while I am still speaking, word after word after word."},
                       20s)
                  .exitCode,
              0);

    e2e::ShellHarness shell;
    shell.markOnboarded();
    const auto modelFolder =
        shell.dataFolder() / "quorlane" / "models" / "models" / "nvidia" / "nemotron-speech-streaming-en-0.6b";
    std::filesystem::create_directories(modelFolder);
    const std::string make = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " '" +
                             QUORLANE_CONFORMER_SCRIPTS + "/make_model.py' '" +
                             (modelFolder / "nemotron-speech-streaming-en-0.6b.q8_0.gguf").string() +
                             "' nemotron --seed 5 --max-symbols 2";
    ASSERT_EQ(std::system(make.c_str()), 0);

    nlohmann::json configuration;
    configuration["speechToText"] = {
        {"enabled", true},
        {"backend", "nemotron"},
        {"hyperMode", false},
        {"inputDeviceUID", "vmic"},
        {"livePartialTranscription", true},
        {"prewarmInstalledModels", true},
    };
    shell.writeConfiguration(configuration);

    const auto out = folder.path() / "typed.txt";
    auto target = e2e::Subprocess::start({"env", "-u", "AT_SPI_BUS_ADDRESS", QUORLANE_INSERTION_TARGET, "target", "--out",
                                          out.string()});
    ASSERT_TRUE(target) << target.error();
    std::optional<e2e::WindowBox> window;
    ASSERT_TRUE(e2e::waitUntil([&] { return (window = e2e::findWindow({"--name", "Insertion target"})).has_value(); }, 10s));

    auto app = shell.start({}, {"QUORLANE_LOG_LEVEL=debug"});
    ASSERT_TRUE(app) << app.error();
    ASSERT_TRUE(shell.waitForLog("stt runtime started", 20s)) << shell.log();
    ASSERT_TRUE(shell.waitForLog("nemotron model ready (1120ms chunks)", 30s)) << shell.log();
    ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);

    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(400ms);
    auto player = e2e::Subprocess::start({"paplay", "-d", "vsink", speech.string()});
    ASSERT_TRUE(player) << player.error();
    // Partials while the speech still plays, shown on the indicator.
    const bool partialWhileSpeaking = e2e::waitUntil([&] { return occurrences(shell.log(), "nemotron partial text") >= 1; }, 8s);
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(e2e::keepScreenshot("nemotron-live-partials.png"));
    player->waitFor(30s);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);
    EXPECT_TRUE(partialWhileSpeaking) << shell.log();
    EXPECT_GE(occurrences(shell.log(), "nemotron partial text"), 2u) << "the text grew chunk by chunk\n" << shell.log();

    // The random model's words are nonsense: what counts is that its final text was typed.
    EXPECT_TRUE(e2e::waitUntil([&] { return !fileText(out).empty(); }, 30s)) << shell.log();
    std::printf("the Nemotron engine typed: '%s'\n", fileText(out).c_str());
#endif
}

}  // namespace e2e_NemotronLivePartialsEndToEndTests
}  // namespace quorlane
