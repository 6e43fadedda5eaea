// The program as the desktop knows it after a launch: `xdg-open quorlane://…` reaches the running
// instance through the entry and handler the launch registered, a moved program is registered
// again, a handler the user chose stays, and every window carries the application icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/Desktop.hpp"
#include "e2e/HeldKeys.hpp"
#include "e2e/Screenshot.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_ShellDesktopIntegrationTests {

using namespace std::chrono_literals;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> visibleWindow(const std::string& name) {
    const auto found = run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, 5s);
    if (!found.exitCode || *found.exitCode != 0 || found.output.empty()) return std::nullopt;
    return found.output.substr(0, found.output.find('\n'));
}

// The sizes of the images in a window's _NET_WM_ICON ("16x16", ...), as xprop reads them.
std::vector<std::string> iconSizes(const std::string& window) {
    const auto read = run({"xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"}, 5s);
    std::vector<std::string> sizes;
    const auto equals = read.output.find('=');
    if (equals == std::string::npos) return sizes;
    std::vector<unsigned long> values;
    std::istringstream items(read.output.substr(equals + 1));
    for (std::string item; std::getline(items, item, ',');) values.push_back(std::stoul(item));
    for (std::size_t at = 0; at + 1 < values.size();) {
        sizes.push_back(std::to_string(values[at]) + "x" + std::to_string(values[at + 1]));
        at += 2 + values[at] * values[at + 1];
    }
    return sizes;
}

class ShellDesktopIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    }

    std::filesystem::path entry() const { return shell.dataFolder() / "applications" / "quorlane.desktop"; }
    std::filesystem::path mimeapps() const { return shell.configFolder() / "mimeapps.list"; }

    ShellHarness shell;
};

// The program installed under `prefix` (bin/quorlane, its resources in share/ beside it). xdg-open's
// own parser, the opener of a desktop that has none of its own, takes the first word of Exec
// literally: a program at a path the entry must quote (a checkout with a blank in its path) is
// beyond it, so the test's program lies at a path of the test's own.
std::filesystem::path installedUnder(const std::filesystem::path& prefix) {
    const auto program = prefix / "bin" / "quorlane";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(ShellHarness::executable(), program);
    std::filesystem::create_directory_symlink(std::filesystem::path(QUORLANE_BUILD_TREE_RESOURCES).parent_path(),
                                              prefix / "share");
    return program;
}

TEST_F(ShellDesktopIntegrationTest, XdgOpenReachesTheRunningInstanceAndAMovedProgramIsRegisteredAgain) {
    shell.markOnboarded();
    const auto installed = installedUnder(shell.binFolder() / "installed");
    shell.useProgram(installed);
    {
        auto app = shell.start();
        ASSERT_TRUE(app);
        ASSERT_TRUE(shell.waitForLog("launched (version")) << shell.log();
        EXPECT_NE(fileText(entry()).find("Exec=" + installed.string() + " %u"), std::string::npos) << fileText(entry());
        EXPECT_NE(fileText(mimeapps()).find("x-scheme-handler/quorlane=quorlane.desktop"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_regular_file(shell.dataFolder() / "icons/hicolor/48x48/apps/quorlane.png"));
        EXPECT_TRUE(std::filesystem::is_regular_file(shell.dataFolder() / "icons/hicolor/scalable/apps/quorlane.svg"));

        // What a browser does with a link: the desktop's opener, with this user's folders.
        const auto opened = run({"env", "XDG_CONFIG_HOME=" + shell.configFolder().string(),
                                 "XDG_DATA_HOME=" + shell.dataFolder().string(),
                                 "XDG_STATE_HOME=" + shell.stateFolder().string(),
                                 "XDG_RUNTIME_DIR=" + shell.runtimeFolder().string(), "xdg-open",
                                 "quorlane://mm/refresh"},
                                20s);
        EXPECT_EQ(opened.exitCode, 0) << opened.error;
        EXPECT_TRUE(shell.waitForLog("drive: mm/refresh")) << shell.log();
        EXPECT_EQ(app->stop(5s), 0);
    }

    // The same program from another place.
    const auto moved = shell.binFolder() / "moved" / "quorlane";
    std::filesystem::create_directories(moved.parent_path());
    std::filesystem::copy_file(installed, moved);
    auto argv = shell.command({});
    argv.back() = moved.string();
    auto again = Subprocess::start(argv, {.quiet = true});
    ASSERT_TRUE(again);
    EXPECT_TRUE(waitUntil([&] { return fileText(entry()).find("Exec=" + moved.string() + " %u") != std::string::npos; },
                          15s))
        << fileText(entry());
    EXPECT_TRUE(waitUntil([&] { return shell.menu().has_value(); }, 10s));
    EXPECT_EQ(again->stop(5s), 0);
}

TEST_F(ShellDesktopIntegrationTest, AHandlerTheUserChoseIsLeftAlone) {
    shell.markOnboarded();
    const std::string chosen = "[Default Applications]\nx-scheme-handler/quorlane=my-fork.desktop\n";
    std::ofstream(mimeapps()) << chosen;
    auto app = shell.start();
    ASSERT_TRUE(app);
    ASSERT_TRUE(shell.waitForLog("launched (version")) << shell.log();
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_EQ(fileText(mimeapps()), chosen);
    EXPECT_EQ(app->stop(5s), 0);
}

TEST_F(ShellDesktopIntegrationTest, EveryWindowCarriesTheApplicationIcon) {
    auto app = shell.start();
    ASSERT_TRUE(app);
    std::optional<std::string> welcome;
    ASSERT_TRUE(waitUntil([&] { return (welcome = visibleWindow("Welcome to Quorlane")).has_value(); }, 15s));
    auto sizes = iconSizes(*welcome);
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), "16x16"), sizes.end()) << ::testing::PrintToString(sizes);
    ASSERT_TRUE(waitUntil(
        [&] {
            if (const auto alert = visibleWindow("Welcome to Quorlane")) pressKeyIn(*alert, "Return");
            return shell.menu() && !visibleWindow("Welcome to Quorlane");
        },
        20s, 200ms));

    ASSERT_EQ(shell.control({"menu-trigger About "}).value_or(""), "ok\n");
    std::optional<std::string> about;
    ASSERT_TRUE(waitUntil([&] { return (about = visibleWindow("About Quorlane")).has_value(); }, 10s));
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(keepScreenshot("about-window.png"));  // at its default size: every licence readable
    sizes = iconSizes(*about);
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), "256x256"), sizes.end()) << ::testing::PrintToString(sizes);
    EXPECT_EQ(app->stop(5s), 0);
}

}  // namespace
using namespace e2e_ShellDesktopIntegrationTests;
}  // namespace quorlane::e2e
