// A loaded model's file changes on disk (a full disk cuts a copy short, a download tool rewrites
// it): the tray application runs the Nemotron engine on a small random model, the model's .gguf
// is cut short and overwritten in place after it was loaded, and a take still ends with text
// typed or a notice; the process lives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_ModelFileChangedEndToEndTests {

using namespace std::chrono_literals;

std::string typedText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ModelFileChangedEndToEnd, AModelFileCutShortAndOverwrittenAfterLoadingNeverKillsATake) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_EQ(e2e::run({"espeak-ng", "-s", "150", "-w", speech.string(), "Write this down, please."}, 20s).exitCode, 0);

    e2e::ShellHarness shell;
    shell.markOnboarded();
    const auto modelFolder =
        shell.dataFolder() / "quorlane" / "models" / "models" / "nvidia" / "nemotron-speech-streaming-en-0.6b";
    std::filesystem::create_directories(modelFolder);
    const auto model = modelFolder / "nemotron-speech-streaming-en-0.6b.q8_0.gguf";
    const std::string make = std::string("OPENBLAS_NUM_THREADS=1 ") + QUORLANE_SYSTEM_PYTHON + " '" +
                             QUORLANE_CONFORMER_SCRIPTS + "/make_model.py' '" + model.string() +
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
    ASSERT_TRUE(shell.waitForLog("nemotron model ready (1120ms chunks)", 30s)) << shell.log();

    // Cut short as by a full disk, then rewritten from the start as by a download tool.
    std::filesystem::resize_file(model, 1'500'000);
    const int fd = ::open(model.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string junk(1 << 20, 'Z');
    EXPECT_EQ(::pwrite(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    ::close(fd);

    ASSERT_EQ(e2e::run({"xdotool", "windowactivate", "--sync", window->id}).exitCode, 0);
    ASSERT_EQ(e2e::run({"xdotool", "keydown", "ctrl+alt"}).exitCode, 0);
    std::this_thread::sleep_for(300ms);
    auto player = e2e::Subprocess::start({"paplay", "-d", "vsink", speech.string()});
    ASSERT_TRUE(player) << player.error();
    player->waitFor(20s);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(e2e::run({"xdotool", "keyup", "ctrl+alt"}).exitCode, 0);

    // The random model's words are nonsense: text typed or a notice is what counts.
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return !typedText(out).empty() || shell.log().find("failure notice:") != std::string::npos; }, 30s))
        << shell.log();
    EXPECT_FALSE(app->waitFor(500ms)) << "the application ended\n" << shell.log();
    std::printf("after the file changed the Nemotron engine typed: '%s'\n", typedText(out).c_str());
#endif
}

}  // namespace e2e_ModelFileChangedEndToEndTests
}  // namespace quorlane
