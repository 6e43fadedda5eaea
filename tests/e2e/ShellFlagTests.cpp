// The program's command-line flags, answered before any display is touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_ShellFlagTests {

using namespace std::chrono_literals;

std::string buildRecord() {
    std::ifstream in(std::filesystem::path(QUORLANE_BUILD_TREE_RESOURCES) / "build-info.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ShellFlagTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    }
    RunResult run(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) {
        return e2e::run(shell.command(arguments, extra), 20s);
    }

    ShellHarness shell;
};

// A question answered leaves nothing behind (run as root, nothing of root's in the person's home).
TEST_F(ShellFlagTest, CheckWithoutADisplayIsNotGrantedAndMakesNothing) {
    const auto result = run({"--check"}, {"-u DISPLAY", "-u WAYLAND_DISPLAY"});
    ASSERT_TRUE(result.exitCode) << result.error;
    EXPECT_EQ(*result.exitCode, 1);
    EXPECT_EQ(result.output, "accessibility: NOT granted\n");
    EXPECT_FALSE(std::filesystem::exists(shell.dataFolder() / "quorlane"));
    EXPECT_FALSE(std::filesystem::exists(shell.appConfigFolder()));
}

TEST_F(ShellFlagTest, CheckOnTheDesktopIsGranted) {
    QUORLANE_REQUIRE_DESKTOP();
    const auto result = run({"--check"});
    ASSERT_TRUE(result.exitCode) << result.error;
    EXPECT_EQ(*result.exitCode, 0);
    EXPECT_EQ(result.output, "accessibility: granted\n");
    // Flags never reach the user interface: no single-instance folder, no log of a launch.
    EXPECT_FALSE(std::filesystem::exists(shell.runtimeFolder() / "quorlane"));
}

TEST_F(ShellFlagTest, BuildInfoPrintsTheBuildRecordVerbatimWithOrWithoutADisplay) {
    const std::string record = buildRecord();
    ASSERT_FALSE(record.empty());
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"-u DISPLAY"}}) {
        const auto result = run({"--buildinfo"}, extra);
        ASSERT_TRUE(result.exitCode) << result.error;
        EXPECT_EQ(*result.exitCode, 0);
        EXPECT_EQ(result.output, record);  // byte for byte
    }
    EXPECT_FALSE(std::filesystem::exists(shell.dataFolder() / "quorlane"));
    EXPECT_FALSE(std::filesystem::exists(shell.appConfigFolder()));
    EXPECT_FALSE(std::filesystem::exists(shell.runtimeFolder() / "quorlane"));
}

TEST_F(ShellFlagTest, HelpAndVersionPrintAndEndWithoutStartingAnything) {
    for (const char* flag : {"--help", "-h"}) {
        const auto result = run({flag}, {"-u DISPLAY"});
        ASSERT_TRUE(result.exitCode) << result.error;
        EXPECT_EQ(*result.exitCode, 0);
        EXPECT_TRUE(result.output.starts_with("usage: quorlane [URL...]\n")) << result.output;
        EXPECT_NE(result.output.find("--search-windows QUERY"), std::string::npos);
    }
    const auto version = run({"--version"}, {"-u DISPLAY"});
    ASSERT_TRUE(version.exitCode) << version.error;
    EXPECT_EQ(*version.exitCode, 0);
    EXPECT_TRUE(version.output.starts_with("Quorlane ")) << version.output;
    EXPECT_EQ(std::count(version.output.begin(), version.output.end(), '\n'), 1);
    // Asking leaves no trace: no models folder, no configuration, no runtime folder.
    for (const auto& folder : {shell.configFolder(), shell.dataFolder(), shell.runtimeFolder()})
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
}

// The launcher's exit statuses: 0 for what it answers, 2 for a usage error (with the usage on
// standard error), and nothing started or created for either.
TEST_F(ShellFlagTest, AnUnknownOptionPrintsTheUsageAndEndsWithStatusTwo) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    } cases[] = {
        {{"--bogus"}, 2, "quorlane: unknown option --bogus\nusage: quorlane [URL...]\n"},
        {{"--versoin"}, 2, "quorlane: unknown option --versoin\nusage: quorlane [URL...]\n"},
        {{"quorlane://mm/open", "-x"}, 2, "quorlane: unknown option -x\n"},
        {{"--search-windows"}, 2, "usage: quorlane --search-windows QUERY\n"},
        {{"--version", "--bogus"}, 2, "quorlane: unknown option --bogus\n"},
        {{"--help"}, 0, "usage: quorlane [URL...]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // Standard error is read with the output; a display is there to start on, were it started.
        auto argv = shell.command(c.arguments);
        argv.insert(argv.begin(), {"bash", "-c", "exec \"$@\" 2>&1", "bash"});
        const auto result = e2e::run(argv, 20s);
        ASSERT_TRUE(result.exitCode) << result.error;
        EXPECT_EQ(*result.exitCode, c.status) << result.output;
        EXPECT_TRUE(result.output.starts_with(c.says)) << result.output;
        EXPECT_FALSE(std::filesystem::exists(shell.appConfigFolder()));
        EXPECT_FALSE(std::filesystem::exists(shell.dataFolder() / "quorlane"));
    }
}

TEST_F(ShellFlagTest, CheckWinsOverBuildInfo) {
    const auto result = run({"--buildinfo", "--check"}, {"-u DISPLAY"});
    ASSERT_TRUE(result.exitCode);
    EXPECT_EQ(*result.exitCode, 1);
    EXPECT_EQ(result.output, "accessibility: NOT granted\n");
}

TEST_F(ShellFlagTest, BuildInfoOfAProgramWithoutItsResourcesIsAnEmptyRecord) {
    // A copy of the program in a prefix that has no share/quorlane/.
    const auto copy = shell.binFolder() / "quorlane";
    std::filesystem::copy_file(ShellHarness::executable(), copy);
    auto argv = shell.command({"--buildinfo"}, {"-u DISPLAY"});
    argv[argv.size() - 2] = copy.string();
    const auto result = e2e::run(argv, 20s);
    ASSERT_TRUE(result.exitCode) << result.error;
    EXPECT_EQ(*result.exitCode, 0);
    EXPECT_EQ(result.output, "{}\n");
}

TEST_F(ShellFlagTest, WithoutAnyDisplayTheTrayApplicationExplainsAndEnds) {
    const auto result = run({}, {"-u DISPLAY", "-u WAYLAND_DISPLAY"});
    ASSERT_TRUE(result.exitCode) << result.error;
    EXPECT_EQ(*result.exitCode, 1);  // a clean failure, not an abort
}

TEST_F(ShellFlagTest, AWaylandOnlySessionGetsAClearMessageInsteadOfAnAbort) {
    auto argv = shell.command({}, {"-u DISPLAY", "WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"});
    // Standard error is the message: read it with the output.
    argv.insert(argv.begin(), {"bash", "-c", "exec \"$@\" 2>&1", "bash"});
    const auto result = e2e::run(argv, 20s);
    ASSERT_TRUE(result.exitCode) << result.error;
    EXPECT_EQ(*result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("this Wayland session offers no X11 display"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("XWayland"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("platform plugin"), std::string::npos) << result.output;
}

}  // namespace
using namespace e2e_ShellFlagTests;
}  // namespace quorlane::e2e
