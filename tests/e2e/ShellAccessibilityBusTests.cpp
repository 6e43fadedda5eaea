// The tray application and the accessibility bus around its start: a bus that does not answer
// (its daemon stopped, or a socket that takes connections and says nothing) leaves the program
// working, and the program's windows are on the bus whether it was named by AT_SPI_BUS_ADDRESS or
// found through the session's launcher.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"
#include "e2e/SilentBus.hpp"
#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {
namespace e2e_ShellAccessibilityBusTests {

using namespace std::chrono_literals;

bool answers(const std::string& address, const std::vector<std::string>& call) {
    std::vector<std::string> argv{"dbus-send", "--bus=" + address, "--print-reply", "--reply-timeout=1000"};
    argv.insert(argv.end(), call.begin(), call.end());
    return run(argv).exitCode == 0;
}

// A session bus of the test's own with the accessibility launcher on it (kept off the shared
// display, where it would announce its bus to every other test's programs), accessibility
// enabled, and its bus daemon stopped.
class SessionWithStoppedAccessibilityBus {
public:
    bool start(std::string& problem) {
        sessionAddress_ = "unix:path=" + (folder_.path() / "session").string();
        auto session = Subprocess::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                                          "--address=" + sessionAddress_},
                                         {.captureOutput = false, .quiet = true});
        if (!session) return (problem = session.error(), false);
        session_.emplace(std::move(*session));
        if (!waitUntil([&] { return answers(sessionAddress_, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus.GetId"}); },
                       10s))
            return (problem = "the test's session bus does not answer", false);
        auto launcher = Subprocess::start({"env", "-u", "DISPLAY", "-u", "AT_SPI_BUS_ADDRESS",
                                           "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_, "GSETTINGS_BACKEND=memory",
                                           "/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                          {.captureOutput = false, .quiet = true});
        if (!launcher) return (problem = launcher.error(), false);
        launcher_.emplace(std::move(*launcher));
        const auto enabled = [&] {
            return answers(sessionAddress_, {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                                             "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"}) &&
                   answers(sessionAddress_, {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
        };
        if (!waitUntil(enabled, 10s)) return (problem = "the test's accessibility launcher does not answer", false);
        // The launcher's one child is the bus daemon.
        const std::string self = std::to_string(launcher_->pid());
        std::ifstream children("/proc/" + self + "/task/" + self + "/children");
        if (!(children >> daemon_) || daemon_ <= 0) return (problem = "the launcher started no bus daemon", false);
        ::kill(daemon_, SIGSTOP);
        return true;
    }
    ~SessionWithStoppedAccessibilityBus() {
        if (daemon_ > 0) ::kill(daemon_, SIGCONT);
    }
    const std::string& sessionAddress() const { return sessionAddress_; }

private:
    test::TempDir folder_;
    std::string sessionAddress_;
    std::optional<Subprocess> session_;
    std::optional<Subprocess> launcher_;
    pid_t daemon_ = 0;
};

TEST(ShellAccessibilityBus, ASilentBusAtStartLeavesTheProgramWorking) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    for (const bool givenByAddress : {false, true}) {
        SCOPED_TRACE(givenByAddress ? "AT_SPI_BUS_ADDRESS names a socket that never answers"
                                    : "the session's launcher names a stopped bus daemon");
        std::string problem;
        std::unique_ptr<SilentBus> socket;
        SessionWithStoppedAccessibilityBus session;
        std::vector<std::string> environment;
        if (givenByAddress) {
            socket = SilentBus::start(SilentBus::Kind::acceptingSocket, problem);
            ASSERT_TRUE(socket) << problem;
            environment = {"AT_SPI_BUS_ADDRESS=" + socket->address()};
        } else {
            ASSERT_TRUE(session.start(problem)) << problem;
            environment = {"-u AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS=" + session.sessionAddress()};
        }
        ShellHarness shell;
        shell.markOnboarded();
        auto app = shell.start({}, environment);
        ASSERT_TRUE(app) << app.error();
        EXPECT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; }, 30s))
            << "the control socket does not answer\n" << shell.log();
        EXPECT_TRUE(shell.waitForLog("the accessibility bus does not answer")) << shell.log();
        EXPECT_FALSE(app->waitFor(0ms)) << shell.log();
    }
}

// Whether a connection of the process serves the root of an accessible application on the bus.
bool onTheBus(const std::string& bus, pid_t pid) {
    const auto names = run({"dbus-send", "--bus=" + bus, "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
    std::istringstream lines(names.output);
    for (std::string word; lines >> word;) {
        if (word.size() < 4 || word.substr(0, 2) != "\":") continue;
        const std::string name = word.substr(1, word.size() - 2);
        const auto owner = run({"dbus-send", "--bus=" + bus, "--print-reply=literal", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                "string:" + name});
        if (owner.output.find("uint32 " + std::to_string(pid)) == std::string::npos) continue;
        if (answers(bus, {"--dest=" + name, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Accessible.GetChildren"}))
            return true;
    }
    return false;
}

TEST(ShellAccessibilityBus, TheProgramIsOnTheBusWithAndWithoutItsAddressGiven) {
    QUORLANE_REQUIRE_DESKTOP();
    if (ShellHarness::executable().empty()) GTEST_SKIP() << "the application is not built";
    const std::string bus = environment("AT_SPI_BUS_ADDRESS");
    ASSERT_FALSE(bus.empty());
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "AT_SPI_BUS_ADDRESS set" : "found through org.a11y.Bus");
        ShellHarness shell;
        shell.markOnboarded();
        auto app = shell.start({}, given ? std::vector<std::string>{} : std::vector<std::string>{"-u AT_SPI_BUS_ADDRESS"});
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(shell.waitForMenu([](const nlohmann::json&) { return true; }, 30s)) << shell.log();
        EXPECT_TRUE(waitUntil([&] { return onTheBus(bus, app->pid()); }, 20s, 200ms)) << shell.log();
    }
}

}  // namespace e2e_ShellAccessibilityBusTests
using namespace e2e_ShellAccessibilityBusTests;
}  // namespace quorlane::e2e
