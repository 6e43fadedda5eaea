// Control URLs reach the running instance from a second launch, as the desktop's URL handler
// starts the program: the receiving instance alone decides which actions are allowed.
#include <gtest/gtest.h>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_UrlForwardingTests {

using namespace std::chrono_literals;

constexpr const char* ignoredUse =
    "drive: ignoring mm/use — config-mutating URL actions are disabled (set QUORLANE_ENABLE_URL_CONTROL=1 for dev "
    "automation)";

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

    RunResult secondLaunch(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) {
        return e2e::run(shell.command(arguments, extra), 10s);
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
    EXPECT_EQ(*second.exitCode, 0);
    ASSERT_TRUE(shell.waitForLog(ignoredUse)) << shell.log();
    const std::string log = shell.log();
    const auto open = log.find("drive: mm/open");
    ASSERT_NE(open, std::string::npos);
    EXPECT_LT(open, log.find(ignoredUse));
    EXPECT_EQ(log.find("refresh"), std::string::npos);  // wrong host: skipped without a word

    // A launch without URLs finds the instance running and leaves it alone.
    const auto third = secondLaunch({});
    ASSERT_TRUE(third.exitCode);
    EXPECT_EQ(*third.exitCode, 0);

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
