#include "e2e/PrivateAccessibilitySession.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "e2e/Desktop.hpp"

namespace quorlane::e2e {

using namespace std::chrono_literals;

bool busAnswers(const std::string& address, const std::vector<std::string>& call) {
    std::vector<std::string> argv{"dbus-send", "--bus=" + address, "--print-reply", "--reply-timeout=1000"};
    argv.insert(argv.end(), call.begin(), call.end());
    return run(argv).exitCode == 0;
}

bool PrivateAccessibilitySession::start(std::string& problem) {
    sessionAddress_ = "unix:path=" + (folder_.path() / "session").string();
    auto session = Subprocess::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                                      "--address=" + sessionAddress_},
                                     {.captureOutput = false, .quiet = true});
    if (!session) return (problem = session.error(), false);
    session_.emplace(std::move(*session));
    if (!waitUntil([&] { return busAnswers(sessionAddress_, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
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
        return busAnswers(sessionAddress_, {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                                            "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"}) &&
               busAnswers(sessionAddress_, {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
    };
    if (!waitUntil(enabled, 10s)) return (problem = "the test's accessibility launcher does not answer", false);
    const auto address = run({"dbus-send", "--bus=" + sessionAddress_, "--print-reply=literal", "--dest=org.a11y.Bus",
                              "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
    std::istringstream words(address.output);
    if (!(words >> busAddress_)) return (problem = "the test's launcher gave no address", false);
    // The launcher's one child is the bus daemon.
    const std::string self = std::to_string(launcher_->pid());
    std::ifstream children("/proc/" + self + "/task/" + self + "/children");
    if (!(children >> daemon_) || daemon_ <= 0) return (problem = "the launcher started no bus daemon", false);
    return true;
}

PrivateAccessibilitySession::~PrivateAccessibilitySession() {
    resume(Part::daemon);
    resume(Part::launcher);
}

void PrivateAccessibilitySession::stop(Part part) {
    if (pid(part) > 0) ::kill(pid(part), SIGSTOP);
}

void PrivateAccessibilitySession::resume(Part part) {
    if (pid(part) > 0) ::kill(pid(part), SIGCONT);
}

std::vector<std::string> PrivateAccessibilitySession::environment() const {
    return {"-u AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_};
}

pid_t PrivateAccessibilitySession::pid(Part part) const {
    if (part == Part::daemon) return daemon_;
    return launcher_ ? launcher_->pid() : 0;
}

}  // namespace quorlane::e2e
