// The harness itself: a test process that dies, however it dies, leaves none of the programs it
// started running (they would keep the desktop busy and hold ctest's output open).
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/PrivateXServer.hpp"
#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {
namespace e2e_TestHarnessTests {

using namespace std::chrono_literals;

// With QUORLANE_E2E_DYING_TEST set, this binary does not run its tests: it starts a shell that
// starts a sleep of its own, prints both pids, and dies the way the variable names.
[[noreturn]] void dieAsAsked(const std::string& how) {
    auto shell = Subprocess::start({"sh", "-c", "sleep 1000 & echo $!; wait"}, {.captureOutput = true});
    if (!shell) std::_Exit(120);
    waitUntil([&] { return shell->waitFor(10ms), shell->output().find('\n') != std::string::npos; }, 10s);
    std::printf("%d %s", shell->pid(), shell->output().c_str());
    std::fflush(stdout);
    if (how == "abort") std::abort();
    if (how == "exit") std::exit(3);  // as a library's fatal path does, with the shell still running
    if (how == "glib-error") g_error("as libatspi does on a bus it cannot reach");
    if (how == "kill") ::raise(SIGKILL);
    std::_Exit(121);
}

[[maybe_unused]] const bool dyingTest = [] {
    if (const char* how = std::getenv("QUORLANE_E2E_DYING_TEST")) dieAsAsked(how);
    return false;
}();

bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

TEST(TestHarness, ATestProcessThatDiesLeavesNoProgramRunning) {
    for (const std::string how : {"abort", "exit", "glib-error", "kill"}) {
        SCOPED_TRACE(how);
        auto dying = Subprocess::start({"env", "QUORLANE_E2E_DYING_TEST=" + how, std::filesystem::read_symlink("/proc/self/exe")},
                                       {.captureOutput = true, .quiet = true});
        ASSERT_TRUE(dying) << dying.error();
        ASSERT_TRUE(dying->waitFor(30s)) << "the test process did not die";
        std::istringstream pids(dying->output());
        pid_t shell = 0;
        pid_t sleep = 0;
        ASSERT_TRUE(pids >> shell >> sleep) << "it printed '" << dying->output() << "'";
        EXPECT_TRUE(waitUntil([&] { return !running(shell); }, 10s)) << "the program it started still runs";
        // A kill leaves no time for anything in the test process: the kernel ends what it started
        // directly, and that program's own children are the desktop's to clear.
        if (how == "kill") ::kill(sleep, SIGKILL);
        EXPECT_TRUE(waitUntil([&] { return !running(sleep); }, 10s)) << "what that program started still runs";
    }
}

bool abstractSocketNamed(int display) {
    std::ifstream table("/proc/net/unix");
    const std::string name = "@/tmp/.X11-unix/X" + std::to_string(display);
    for (std::string line; std::getline(table, line);)
        if (line.ends_with(" " + name)) return true;
    return false;
}

// An X server on `display` in a mount namespace of its own with an empty /tmp, as containers and
// sandboxes run them: only its abstract socket shows here.
std::expected<Subprocess, std::string> serverInPrivateTmp(int display) {
    return Subprocess::start({"unshare", "-m", "--propagation", "private", "sh", "-c",
                              "mount -t tmpfs tmpfs /tmp && exec Xvfb :" + std::to_string(display) +
                                  " -nolisten tcp -screen 0 320x200x24"},
                             {.quiet = true});
}

TEST(TestHarness, APrivateXServerTakesTheNumberThatServersOfPrivateMountNamespacesLeaveFree) {
    if (run({"unshare", "-m", "--propagation", "private", "true"}).exitCode != 0)
        GTEST_SKIP() << "no private mount namespace here";
    // Three numbers, two of them held; a random base keeps runs on one machine apart.
    const int first = 1000 + static_cast<int>(std::random_device{}() % 8000);
    ::setenv("QUORLANE_DESKTOP_DISPLAYS", (std::to_string(first) + "-" + std::to_string(first + 2)).c_str(), 1);
    std::vector<Subprocess> others;
    for (const int display : {first, first + 2}) {
        auto other = serverInPrivateTmp(display);
        ASSERT_TRUE(other) << other.error();
        others.push_back(std::move(*other));
    }
    ASSERT_TRUE(waitUntil([&] { return abstractSocketNamed(first) && abstractSocketNamed(first + 2); }, 20s));

    PrivateXServer server;
    testing::internal::CaptureStderr();
    const bool started = server.start();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << said;
    EXPECT_EQ(server.display(), ":" + std::to_string(first + 1));
    EXPECT_EQ(said, "") << "it tried a number another server held";

    // Every number held: it says so and gives up at once.
    PrivateXServer none;
    EXPECT_FALSE(none.start());
    for (auto& other : others) EXPECT_FALSE(other.waitFor(0ms)) << "another desktop's server ended";
    ::unsetenv("QUORLANE_DESKTOP_DISPLAYS");
}

}  // namespace e2e_TestHarnessTests
using namespace e2e_TestHarnessTests;
}  // namespace quorlane::e2e
