// Control URLs reach the running instance from a second launch, as the desktop's URL handler
// starts the program: the receiving instance alone decides which actions are allowed.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_UrlForwardingTests {

using namespace std::chrono_literals;

constexpr const char* ignoredUse =
    "drive: ignoring mm/use — config-mutating URL actions are disabled (set QUORLANE_ENABLE_URL_CONTROL=1 for dev "
    "automation, in the environment Quorlane itself is started with";

class UrlForwardingTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
        shell.markOnboarded();
    }

    // Starts the running instance and waits until it has launched.
    std::optional<Subprocess> startInstance(const std::vector<std::string>& arguments = {},
                                            const std::vector<std::string>& extra = {}) {
        auto process = shell.start(arguments, extra);
        if (!process) {
            ADD_FAILURE() << process.error();
            return std::nullopt;
        }
        if (!shell.waitForLog("launched (version ")) {
            ADD_FAILURE() << "no launch; log:\n" << shell.log();
            return std::nullopt;
        }
        return std::move(*process);
    }

    // Its standard output holds what it wrote to standard error, for the messages.
    RunResult secondLaunch(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) {
        auto argv = shell.command(arguments, extra);
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
        return e2e::run(argv, 10s);
    }

    ShellHarness shell;
};

TEST_F(UrlForwardingTest, ASecondLaunchHandsItsURLsOverInOrderAndEnds) {
    auto instance = startInstance();
    ASSERT_TRUE(instance);

    // URL control switched on in the sender does not count: only the receiver's environment does.
    const auto second = secondLaunch({"quorlane://mm/open", "quorlane://mm/use?id=x", "https://mm/open",
                                      "quorlane://MM/refresh"},
                                     {"QUORLANE_ENABLE_URL_CONTROL=1"});
    ASSERT_TRUE(second.exitCode) << second.error;
    // What was not carried out is said, and the status says so too.
    EXPECT_EQ(*second.exitCode, 1) << second.output;
    EXPECT_NE(second.output.find("not a Quorlane control URL: \"https://mm/open\""), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("not a Quorlane control URL: \"quorlane://MM/refresh\""), std::string::npos)
        << second.output;
    EXPECT_NE(second.output.find("mm/use changes settings and is turned off: it runs only when the running Quorlane "
                                 "was started with QUORLANE_ENABLE_URL_CONTROL=1"),
              std::string::npos)
        << second.output;
    ASSERT_TRUE(shell.waitForLog(ignoredUse)) << shell.log();
    const std::string log = shell.log();
    const auto open = log.find("drive: mm/open");
    ASSERT_NE(open, std::string::npos);
    EXPECT_LT(open, log.find(ignoredUse));
    EXPECT_EQ(log.find("refresh"), std::string::npos);  // wrong host: refused by the launcher

    // A launch without URLs finds the instance running and leaves it alone.
    const auto third = secondLaunch({});
    ASSERT_TRUE(third.exitCode);
    EXPECT_EQ(*third.exitCode, 0);

    EXPECT_EQ(instance->stop(5s), 0);
}

TEST_F(UrlForwardingTest, OversizedMalformedAndUnknownURLsAreRefusedWithAReason) {
    auto instance = startInstance({}, {"QUORLANE_ENABLE_URL_CONTROL=1"});
    ASSERT_TRUE(instance);
    struct Case {
        std::string url;
        std::string says;
    };
    const std::vector<Case> cases{
        {"quorlane://mm/open?q=" + std::string(70 * 1024, 'a'), "refused a URL of 71701 bytes (the limit is 8192)"},
        {"quorlane://mm/open?q=" + std::string(127 * 1024, 'a'), "refused a URL of 130069 bytes"},
        {"quorlane:mm/open", "not a Quorlane control URL"},
        {"quorlane://mm/open?q=%ff", "not a Quorlane control URL"},
        {"quorlane://mm/op\xe9n", "not a Quorlane control URL"},
        {"quorlane://mm/explode", "mm/explode is not an action Quorlane knows (category, open, refresh, use)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        const auto second = secondLaunch({c.url});
        ASSERT_TRUE(second.exitCode) << second.error;
        EXPECT_EQ(*second.exitCode, 1);
        EXPECT_NE(second.output.find(c.says), std::string::npos) << second.output.substr(0, 400);
        EXPECT_EQ(second.output.find("does not answer"), std::string::npos) << second.output.substr(0, 400);
    }
    EXPECT_EQ(shell.log().find("drive: mm/open"), std::string::npos) << shell.log();
    EXPECT_EQ(instance->stop(5s), 0);
}

// The one instance belongs to the configuration: a launch without a runtime folder of its own (after
// su -, in some remote shells) still finds it and hands over.
TEST_F(UrlForwardingTest, ASecondLaunchWithoutARuntimeFolderHandsOverToo) {
    auto instance = startInstance();
    ASSERT_TRUE(instance);
    const auto second = secondLaunch({"quorlane://mm/open"}, {"-u XDG_RUNTIME_DIR"});
    ASSERT_TRUE(second.exitCode) << second.error;
    EXPECT_EQ(*second.exitCode, 0) << second.output;
    EXPECT_TRUE(shell.waitForLog("drive: mm/open")) << shell.log();
    EXPECT_EQ(shell.log().find("launched (version ", shell.log().find("launched (version ") + 1), std::string::npos)
        << "a second instance started\n" << shell.log();
    EXPECT_EQ(instance->stop(5s), 0);
}

TEST_F(UrlForwardingTest, URLControlInTheReceiverLetsSettingsActionsThrough) {
    auto instance = startInstance({}, {"QUORLANE_ENABLE_URL_CONTROL=1"});
    ASSERT_TRUE(instance);
    const auto second = secondLaunch({"quorlane://mm/use?id=a&id=b", "quorlane://mm/category?modality=vision"});
    ASSERT_TRUE(second.exitCode);
    EXPECT_EQ(*second.exitCode, 0);
    EXPECT_TRUE(shell.waitForLog("drive: mm/category")) << shell.log();
    EXPECT_NE(shell.log().find("drive: mm/use"), std::string::npos);
    EXPECT_EQ(shell.log().find("ignoring"), std::string::npos);
    EXPECT_EQ(instance->stop(5s), 0);
}

// Two configurations of one person, one runtime folder: each has its own instance, and a launch
// reaches only the instance of its own configuration.
TEST_F(UrlForwardingTest, TwoConfigurationsInOneRuntimeFolderEachRunTheirOwnInstance) {
    auto first = startInstance({}, {"QUORLANE_ENABLE_URL_CONTROL=1"});
    ASSERT_TRUE(first);
    ShellHarness other;
    other.markOnboarded();
    const std::string sharedRuntime = "XDG_RUNTIME_DIR=" + shell.runtimeFolder().string();
    auto second = other.start({}, {sharedRuntime});
    ASSERT_TRUE(second);
    ASSERT_TRUE(other.waitForLog("launched (version ")) << "the other configuration did not start:\n" << other.log();
    EXPECT_NE(other.socketPath(), shell.socketPath());

    // The other configuration's launches reach its own instance, whose environment refuses the change.
    auto argv = other.command({"quorlane://mm/open", "quorlane://mm/category?modality=speechToText&category=localAPI"},
                              {sharedRuntime});
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
    const auto toOther = e2e::run(argv, 10s);
    ASSERT_TRUE(toOther.exitCode) << toOther.error;
    EXPECT_EQ(*toOther.exitCode, 1) << toOther.output;
    EXPECT_NE(toOther.output.find("mm/category changes settings and is turned off"), std::string::npos)
        << toOther.output;
    EXPECT_EQ(toOther.output.find("already running"), std::string::npos) << toOther.output;
    EXPECT_TRUE(other.waitForLog("drive: mm/open")) << other.log();

    // This configuration's launch reaches this instance.
    const auto toFirst = secondLaunch({"quorlane://mm/refresh"});
    ASSERT_TRUE(toFirst.exitCode) << toFirst.error;
    EXPECT_EQ(*toFirst.exitCode, 0) << toFirst.output;
    EXPECT_TRUE(shell.waitForLog("drive: mm/refresh")) << shell.log();
    EXPECT_EQ(shell.log().find("drive: mm/open"), std::string::npos) << shell.log();
    EXPECT_EQ(shell.log().find("drive: mm/category"), std::string::npos) << shell.log();
    EXPECT_EQ(other.log().find("drive: mm/refresh"), std::string::npos) << other.log();
    EXPECT_EQ(second->stop(5s), 0);
    EXPECT_EQ(first->stop(5s), 0);
}

// A run killed outright leaves its lock file naming its socket. The next launch of that
// configuration takes the lock, clears the record and is the instance, whatever the record named.
TEST_F(UrlForwardingTest, ALockRecordLeftByAKilledRunSendsNothingAnywhere) {
    ShellHarness other;
    other.markOnboarded();
    const std::string sharedRuntime = "XDG_RUNTIME_DIR=" + shell.runtimeFolder().string();
    auto otherInstance = other.start({}, {sharedRuntime});
    ASSERT_TRUE(otherInstance);
    ASSERT_TRUE(other.waitForLog("launched (version ")) << other.log();

    auto killed = startInstance();
    ASSERT_TRUE(killed);
    ASSERT_FALSE(shell.socketPath().empty());
    ::kill(killed->pid(), SIGKILL);
    ASSERT_TRUE(killed->waitFor(10s));
    // As an earlier version left it, when every configuration's socket had one name: the record
    // names the socket another configuration's instance serves now.
    ASSERT_FALSE(shell.instanceLock().empty());
    std::ofstream(shell.instanceLock(), std::ios::trunc) << other.socketPath().string() << "\n";

    // The next run has no runtime folder of its own, so it never records a socket: a launch that
    // finds it running reads the lock file as the lock's taking left it.
    auto relaunched = startInstance({"quorlane://mm/open"}, {"XDG_RUNTIME_DIR=/proc/no-such-folder"});
    ASSERT_TRUE(relaunched);
    EXPECT_TRUE(shell.waitForLog("drive: mm/open")) << shell.log();
    const auto handed = secondLaunch({"quorlane://mm/refresh"});
    ASSERT_TRUE(handed.exitCode) << handed.error;
    EXPECT_EQ(*handed.exitCode, 1) << handed.output;
    // It names where it knocked: the socket of this configuration, not the one the killed run's record named.
    const auto ownSocket = shell.runtimeFolder() / "quorlane";
    EXPECT_NE(handed.output.find("but it does not answer at " + ownSocket.string() + "/control-"), std::string::npos)
        << handed.output;
    EXPECT_EQ(handed.output.find(other.socketPath().string()), std::string::npos) << handed.output;
    EXPECT_EQ(other.log().find("drive:"), std::string::npos) << other.log();
    EXPECT_EQ(relaunched->stop(5s), 0);
    EXPECT_EQ(otherInstance->stop(5s), 0);
}

// A first launch is its own receiver: a URL it would refuse is said, and nothing starts.
TEST_F(UrlForwardingTest, AFirstLaunchWithAURLItRefusesSaysSoAndStartsNothing) {
    const struct {
        std::string url;
        std::string says;
    } cases[] = {
        {"quorlane://mm/frobnicate", "mm/frobnicate is not an action Quorlane knows (category, open, refresh, use)"},
        {"quorlane://mm/use?id=x", "mm/use changes settings and is turned off"},
        {"https://mm/open", "not a Quorlane control URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto launch = secondLaunch({c.url});
        ASSERT_TRUE(launch.exitCode) << launch.error;
        EXPECT_EQ(*launch.exitCode, 1) << launch.output;
        EXPECT_NE(launch.output.find(c.says), std::string::npos) << launch.output;
        EXPECT_NE(launch.output.find("Quorlane was not started"), std::string::npos) << launch.output;
        EXPECT_EQ(launch.output.find("launched (version "), std::string::npos) << launch.output;
    }
    // Nor is anything made.
    EXPECT_FALSE(std::filesystem::exists(shell.appConfigFolder() / "instance.lock"));
    EXPECT_FALSE(std::filesystem::exists(shell.stateFolder() / "quorlane"));
    EXPECT_FALSE(std::filesystem::exists(shell.dataFolder() / "quorlane"));
    EXPECT_FALSE(std::filesystem::exists(shell.runtimeFolder() / "quorlane"));
}

// ~/.local/state cannot be made into (a file stands in its way here): Quorlane starts anyway,
// says so on screen, and a second launch still finds it.
TEST_F(UrlForwardingTest, AStateFolderThatCannotBeMadeStopsNoLaunch) {
    const auto blocked = shell.stateFolder().parent_path() / "state-is-a-file";
    { std::ofstream(blocked) << "not a folder"; }
    shell.useStateFolder(blocked);
    auto instance = startInstance();
    ASSERT_TRUE(instance);
    const std::string said = "Quorlane cannot make its state folder " + (blocked / "quorlane").string();
    EXPECT_TRUE(shell.waitForLog(said)) << shell.log();
    EXPECT_NE(shell.log().find("in " + (shell.runtimeFolder() / "quorlane").string() + " instead"), std::string::npos)
        << shell.log();

    const auto second = secondLaunch({"quorlane://mm/refresh"});
    ASSERT_TRUE(second.exitCode) << second.error;
    EXPECT_EQ(*second.exitCode, 0) << second.output;
    EXPECT_TRUE(shell.waitForLog("drive: mm/refresh")) << shell.log();
    EXPECT_EQ(instance->stop(5s), 0);
}

TEST_F(UrlForwardingTest, TheFirstLaunchHandlesItsOwnURLOnceLaunched) {
    auto instance = startInstance({"quorlane://mm/refresh"});
    ASSERT_TRUE(instance);
    ASSERT_TRUE(shell.waitForLog("drive: mm/refresh")) << shell.log();
    const std::string log = shell.log();
    EXPECT_LT(log.find("launched (version "), log.find("drive: mm/refresh"));
    EXPECT_EQ(instance->stop(5s), 0);
}

}  // namespace
using namespace e2e_UrlForwardingTests;
}  // namespace quorlane::e2e
