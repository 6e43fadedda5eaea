// A loaded model's file changes on disk (a full disk cuts a copy short, a download tool rewrites
// it): the tray application runs the Nemotron engine on a small random model, the model's .gguf
// is cut short and overwritten in place after it was loaded, and a take still ends with text
// typed or a notice; the process lives.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_ModelFileChangedEndToEndTests {

using namespace std::chrono_literals;

TEST(ModelFileChangedEndToEnd, AModelFileCutShortAndOverwrittenAfterLoadingNeverKillsATake) {
    QUORLANE_REQUIRE_DESKTOP();
#if !defined(QUORLANE_EXECUTABLE) || !defined(QUORLANE_INSERTION_TARGET)
    GTEST_SKIP() << "the application or the insertion target is not built";
#else
    test::TempDir folder;
    const auto speech = folder.path() / "speech.wav";
    ASSERT_TRUE(e2e::writeSpeech(speech, "Write this down, please.", 150));

    e2e::ShellHarness shell;
    shell.markOnboarded();
    const auto model = e2e::installedNemotronModel(shell);
    ASSERT_TRUE(e2e::makeNemotronModel(model));

    shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(true, true)}});

    e2e::InsertionTarget target;
    ASSERT_NO_FATAL_FAILURE(target.open(folder.path() / "typed.txt"));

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

    ASSERT_TRUE(target.activate());
    e2e::holdHotkeyOver(speech);

    // The random model's words are nonsense: text typed or a notice is what counts.
    EXPECT_TRUE(e2e::waitUntil(
        [&] { return !target.typed().empty() || shell.log().find("failure notice:") != std::string::npos; }, 30s))
        << shell.log();
    EXPECT_FALSE(app->waitFor(500ms)) << "the application ended\n" << shell.log();
    std::printf("after the file changed the Nemotron engine typed: '%s'\n", target.typed().c_str());
#endif
}

}  // namespace e2e_ModelFileChangedEndToEndTests
}  // namespace quorlane
