// Two instances of the program (two configurations) on one models folder, as a person with two
// settings homes has them: while one downloads a model, the other's row neither counts nor offers
// to delete what that download holds, and the other's Download waits for it and takes the finished
// file, so the Hub sends the file once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/AccessibleButtons.hpp"
#include "e2e/Desktop.hpp"
#include "e2e/ResumingHub.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SpeechTakes.hpp"
#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane {
namespace e2e_SharedModelsFolderEndToEndTests {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One instance with its Models pane open, its window at `x` on the screen.
struct Instance {
    // Members are destroyed in reverse order, so the process object goes before the shell whose
    // folders and log it uses.
    e2e::ShellHarness shell;
    // Empty until start() fills it. The button and label lookups dereference it without a check,
    // so they may run only after a start that succeeded.
    std::optional<e2e::Subprocess> app;
    std::string window;

    // The ASSERTs only leave this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well. The configuration is written before the launch so that the application
    // starts with it.
    void start(const std::string& hubURL, const std::vector<std::string>& extra) {
        shell.markOnboarded();
        shell.writeConfiguration({{"speechToText", e2e::nemotronSpeechSettings(false, false)}});
        std::vector<std::string> environment{"-u AT_SPI_BUS_ADDRESS", "QUORLANE_HF_ENDPOINT=" + hubURL};
        environment.insert(environment.end(), extra.begin(), extra.end());
        auto started = shell.start({}, environment);
        ASSERT_TRUE(started) << started.error();
        app.emplace(std::move(*started));
        ASSERT_TRUE(shell.waitForLog("launched (version ")) << shell.log();
        // The other instance's settings window, of the same title, is out of the way (minimised).
        const auto opened = e2e::openModelsPane(shell);
        ASSERT_TRUE(opened) << opened.error() << "\n" << shell.log();
        window = opened->id;
        // An open window does not yet mean its rows can be read over AT-SPI, so this waits for
        // one. The screenshot comes before the ASSERT because a failing ASSERT returns at once.
        const bool rows = e2e::waitUntil([&] { return !buttons("Nemotron").empty(); }, 15s);
        if (!rows) e2e::keepScreenshot("shared-models-folder-no-rows.png");
        ASSERT_TRUE(rows) << "the Models pane shows no rows\n" << shell.log();
    }
    void raise() const { e2e::run({"xdotool", "windowactivate", "--sync", window}); }
    void minimise() const { e2e::run({"xdotool", "windowminimize", "--sync", window}); }
    // Reads the accessibility tree anew on each call, so positions and texts are current. A prefix
    // is matched because the rest of a row's name carries its changing status.
    std::vector<e2e::ShownAccessible> buttons(std::string_view prefix) const {
        return e2e::showingAccessibles(app->pid(), ATSPI_ROLE_PUSH_BUTTON,
                                       [prefix](std::string_view name) { return name.starts_with(prefix); });
    }
    std::string nemotronRow() const {
        const auto rows = buttons("Nemotron");
        return rows.empty() ? std::string() : rows.front().read();
    }
    // Buttons are tied to the row by height on the screen, not by their place in the tree: the
    // centres must be less than half a row apart. With a row 48 high centred at 300, a button at
    // 310 matches and one at 348 does not.
    std::optional<e2e::ShownAccessible> onNemotronRow(std::string_view prefix) const {
        const auto rows = buttons("Nemotron");
        if (rows.empty()) return std::nullopt;
        for (const auto& button : buttons(prefix))
            if (std::abs(button.centreY() - rows.front().centreY()) < rows.front().height / 2) return button;
        return std::nullopt;
    }
    bool says(std::string_view text) const {
        return !e2e::showingAccessibles(app->pid(), ATSPI_ROLE_LABEL, [text](std::string_view name) { return name == text; })
                    .empty();
    }
    void pressOnNemotronRow(std::string_view prefix) const {
        std::optional<e2e::ShownAccessible> button;
        ASSERT_TRUE(e2e::waitUntil([&] { return (button = onNemotronRow(prefix)).has_value(); }, 15s))
            << "no " << prefix << " on Nemotron's row: " << nemotronRow() << "\n" << shell.log();
        // The click goes to screen coordinates and would land on whatever window lies on top
        // there.
        raise();
        e2e::clickAt(button->centreX(), button->centreY());
    }
};

TEST(SharedModelsFolder, TheOtherInstanceWaitsForARunningDownloadAndTheHubSendsTheFileOnce) {
    QUORLANE_REQUIRE_DESKTOP();
    if (e2e::ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    test::TempDir made;
    ASSERT_TRUE(e2e::makeNemotronModel(made.path() / "nemotron.gguf"));
    const std::string bytes = e2e::fileText(made.path() / "nemotron.gguf");
    e2e::ResumingHub hub(bytes);
    const std::size_t half = bytes.size() / 2;
    hub.holdAt = half;

    // Declared before the second instance and after the hub, so it outlives the instance that
    // borrows its data folder, and the hub outlives both.
    Instance first;
    ASSERT_NO_FATAL_FAILURE(first.start(hub.url(), {}));
    const auto model = e2e::installedNemotronModel(first.shell);
    // For a model named m.gguf this is .m.gguf.incomplete in the same folder.
    const auto partial = model.parent_path() / ("." + model.filename().string() + ".incomplete");
    ASSERT_NO_FATAL_FAILURE(first.pressOnNemotronRow("Download"));
    ASSERT_TRUE(e2e::waitUntil([&] {
        std::error_code error;
        // With an error code, a file that is not there yet gives the largest value instead of
        // throwing, so the wait goes on.
        return fs::file_size(partial, error) == half;
    }, 20s)) << "the download did not reach its middle\n" << first.shell.log();

    EXPECT_TRUE(e2e::waitUntil([&] { return first.nemotronRow().find("downloading") != std::string::npos; }, 10s))
        << "the row's status says what its bar shows: " << first.nemotronRow();
    // From here the first instance is followed through its log and the model file, not its window.
    first.minimise();

    // The second instance, on the first one's models folder.
    Instance second;
    ASSERT_NO_FATAL_FAILURE(second.start(hub.url(), {"XDG_DATA_HOME=" + first.shell.dataFolder().string()}));
    // This wait must come first: without a visible row, the check for a missing Delete would pass
    // for nothing.
    ASSERT_TRUE(e2e::waitUntil([&] { return second.nemotronRow().find("not downloaded") != std::string::npos; }, 15s))
        << second.nemotronRow() << "\n" << second.shell.log();
    EXPECT_FALSE(second.onNemotronRow("Delete")) << "what the running download holds is nobody's to delete";
    EXPECT_TRUE(e2e::keepScreenshot("shared-models-folder-other-row.png"));

    ASSERT_NO_FATAL_FAILURE(second.pressOnNemotronRow("Download"));
    // It waits, showing the running download's progress.
    EXPECT_TRUE(e2e::waitUntil([&] { return second.onNemotronRow("Cancel").has_value(); }, 10s)) << second.shell.log();
    // A request that must not come cannot be waited for, so it gets a second to show up.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(hub.ranges().size(), 1u) << "the second instance asked the Hub itself";

    // Lifts the hold, so the first download can run to its end.
    hub.holdAt = 0;
    EXPECT_TRUE(first.shell.waitForLog("model download ended: succeeded", 30s)) << first.shell.log();
    EXPECT_TRUE(e2e::waitUntil([&] { return second.says("Downloaded."); }, 30s)) << second.shell.log();
    EXPECT_EQ(e2e::fileText(model), bytes);
    // A second full body would double this count.
    EXPECT_EQ(hub.served.load(), bytes.size()) << "one body served";
    // Counted again because the second instance could still have asked after the first one
    // finished.
    EXPECT_EQ(hub.ranges().size(), 1u);
    EXPECT_TRUE(e2e::waitUntil([&] { return second.nemotronRow().find("ready") != std::string::npos; }, 10s))
        << second.nemotronRow();
    EXPECT_TRUE(e2e::keepScreenshot("shared-models-folder-both-done.png"));
}

}  // namespace e2e_SharedModelsFolderEndToEndTests
}  // namespace quorlane
