// One run as root (sudo -E) in a person's home leaves the home as the person can use it: what the
// program made there is theirs, and their own launches find one instance and a writable models
// folder. Answering a question, or refusing a URL, makes nothing at all.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_ShellRunAsRootTests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t person = 4321;
const std::vector<std::string> asPerson{"setpriv", "--reuid=4321", "--regid=4321", "--clear-groups"};

class ShellRunAsRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        QUORLANE_REQUIRE_DESKTOP();
        if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as root and as a person";
        shell.markOnboarded();
        // The person may reach their X display through a copy of the cookie.
        if (const char* cookie = std::getenv("XAUTHORITY"); cookie && *cookie)
            fs::copy_file(cookie, home() / "Xauthority", fs::copy_options::overwrite_existing);
        ::chmod(home().c_str(), 0755);
        for (const auto& entry : fs::recursive_directory_iterator(home()))
            ASSERT_EQ(::lchown(entry.path().c_str(), person, person), 0) << entry.path();
        ASSERT_EQ(::lchown(home().c_str(), person, person), 0);
    }

    fs::path home() const { return shell.configFolder().parent_path(); }
    fs::path logFile() const { return home() / "quorlane.log"; }

    // Everything in the home that is not the person's (the test's own log aside).
    std::vector<std::string> notThePersons() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(home())) {
            struct stat info {};
            if (entry.path() == logFile() || ::lstat(entry.path().c_str(), &info) != 0) continue;
            if (info.st_uid != person) found.push_back(entry.path().string());
        }
        return found;
    }

    std::vector<std::string> personExtra() const {
        std::vector<std::string> extra{"-u DBUS_SESSION_BUS_ADDRESS", "HOME=" + home().string(),
                                       "XAUTHORITY=" + (home() / "Xauthority").string()};
        extra.insert(extra.end(), asPerson.begin(), asPerson.end());
        return extra;
    }

    // A launch that ends by itself; its standard output holds what it wrote to standard error.
    RunResult launch(const std::vector<std::string>& arguments, const std::vector<std::string>& extra = {}) {
        auto argv = shell.command(arguments, extra);
        argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
        return e2e::run(argv, 20s);
    }

    ShellHarness shell;
};

TEST_F(ShellRunAsRootTest, TheHomeStaysThePersonsAndTheirLaunchesFindOneInstance) {
    // As root: questions and a refused URL make nothing.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--buildinfo"}, {"--check"}, {"quorlane://mm/frobnicate"}}) {
        SCOPED_TRACE(arguments.front());
        std::vector<fs::path> was;
        for (const auto& entry : fs::recursive_directory_iterator(home())) was.push_back(entry.path());
        const auto result = launch(arguments);
        ASSERT_TRUE(result.exitCode) << result.error;
        std::vector<fs::path> is;
        for (const auto& entry : fs::recursive_directory_iterator(home())) is.push_back(entry.path());
        // All the program makes is nothing; the sound server's client library (reading the
        // microphone permission for --check) may leave its cookie, which must be the person's.
        const auto soundServerCookie = [&](const fs::path& p) {
            return p == shell.configFolder() / "pulse" || p == shell.configFolder() / "pulse" / "cookie";
        };
        std::erase_if(was, soundServerCookie);
        std::erase_if(is, soundServerCookie);
        std::sort(was.begin(), was.end());
        std::sort(is.begin(), is.end());
        EXPECT_EQ(is, was) << result.output;
        EXPECT_EQ(notThePersons(), std::vector<std::string>{});
    }

    // As root: the tray, with Start at Login ticked, then Quit.
    {
        auto root = shell.start();
        ASSERT_TRUE(root) << root.error();
        ASSERT_TRUE(shell.waitForLog("launched (version ", 20s)) << shell.log();
        ASSERT_EQ(shell.control({"menu-trigger Start at Login"}).value_or(""), "ok\n");
        ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json& m) {
            const auto* item = menuItem(m, {"Start at Login"});
            return item && item->value("checked", false);
        }));
        ASSERT_EQ(shell.control({"menu-trigger Quit Quorlane"}).value_or(""), "ok\n");
        const auto status = root->waitFor(15s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0);
    }
    const fs::path models = shell.dataFolder() / "quorlane" / "models";
    const fs::path lock = shell.instanceLock();
    EXPECT_FALSE(fs::exists(shell.appConfigFolder() / "instance.lock"));
    for (const auto& made : {models, lock, shell.runtimeFolder() / "quorlane",
                             shell.configFolder() / "autostart" / "quorlane.desktop"})
        EXPECT_TRUE(fs::exists(made)) << made;
    EXPECT_EQ(notThePersons(), std::vector<std::string>{});

    // As the person: one instance, reachable by their second launch, and a models folder they write.
    std::ofstream(logFile(), std::ios::trunc).flush();
    auto theirs = shell.start({}, personExtra());
    ASSERT_TRUE(theirs) << theirs.error();
    ASSERT_TRUE(shell.waitForLog("launched (version ", 20s)) << shell.log();
    EXPECT_EQ(shell.log().find("single-instance lock"), std::string::npos) << shell.log();
    EXPECT_EQ(shell.log().find("no private runtime folder"), std::string::npos) << shell.log();
    const auto second = launch({}, personExtra());
    ASSERT_TRUE(second.exitCode) << second.error;
    EXPECT_EQ(*second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("is already running"), std::string::npos) << second.output;
    std::vector<std::string> touch = asPerson;
    touch.insert(touch.end(), {"touch", (models / "written-by-the-person").string()});
    const auto written = e2e::run(touch, 10s);
    EXPECT_EQ(written.exitCode, 0) << written.error;
    EXPECT_EQ(theirs->stop(10s), 0);

    // A lock an older version left as root's: the person's launch says why in one sentence and
    // does not start a second instance beside one it cannot see.
    ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    const auto refused = launch({}, personExtra());
    ASSERT_TRUE(refused.exitCode) << refused.error;
    EXPECT_EQ(*refused.exitCode, 1) << refused.output;
    EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1) << refused.output;
    EXPECT_TRUE(refused.output.starts_with("quorlane: Quorlane was not started: " + lock.string() + " belongs to root"))
        << refused.output;
    EXPECT_NE(refused.output.find("sudo chown"), std::string::npos) << refused.output;
}

}  // namespace e2e_ShellRunAsRootTests
}  // namespace quorlane::e2e
