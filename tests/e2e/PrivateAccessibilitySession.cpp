/*
 * Builds a desktop of its own in a temporary folder: an X server when asked for, a session bus,
 * then the accessibility launcher, each polled until it answers before the next step relies on it.
 * start() makes the display and the session bus and hands over to startLauncher(), which also
 * serves to replace a launcher that has ended. The addresses and the daemon's process id found on
 * the way are kept for later calls. pid() maps a part to its process for the signalling methods,
 * and environment() passes the addresses on to programs.
 */
#include "e2e/PrivateAccessibilitySession.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "e2e/Desktop.hpp"
#include "e2e/ShellHarness.hpp"

namespace quorlane::e2e {
namespace e2e_PrivateAccessibilitySession {

using namespace std::chrono_literals;

// A session bus that activates nothing: the standard configuration would start whatever services
// the machine has installed (a portal, a notification daemon), and those would answer the tests.
std::string sessionConfiguration(const std::filesystem::path& socket, const std::filesystem::path& services) {
    // The one servicedir is a folder that start() creates and puts nothing into, so a call to a
    // name without an owner fails instead of starting a program. The policy lets clients own
    // names, which the launcher needs for org.a11y.Bus.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <keep_umask/>\n"
           "  <listen>unix:path=" + socket.string() + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <servicedir>" + services.string() + "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// The first child of `parent` that /proc lists; 0 when it has none.
pid_t childOf(pid_t parent) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process folders have names of digits alone; entries such as "self" or "meminfo" are
        // passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        // A process may end between the listing and this read; it is then skipped.
        if (!std::getline(in, stat)) continue;
        // pid (comm) state ppid ...; comm may hold blanks and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // For "812 (a (b) c) S 790 ..." the last parenthesis is the one after "c", so state reads
        // "S" and ppid 790, and childOf(790) gives 812.
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        // A zombie still has its parent's id in stat but no longer runs, so it does not count as a
        // child.
        if (rest >> state >> ppid && ppid == parent && state != "Z") return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// xprop prints a string property as NAME = "value", and the text between the first and last quote
// is the value. A property that is not set prints no quotes and gives an empty string, as a failed
// xprop does.
std::string rootProperty(const PrivateXServer& server, const std::string& name) {
    const auto read = run(server.command({"xprop", "-root", "-notype", name}), 5s);
    const auto open = read.output.find('"');
    const auto close = read.output.rfind('"');
    if (read.exitCode != 0 || open == std::string::npos || close <= open) return {};
    return read.output.substr(open + 1, close - open - 1);
}

}  // namespace e2e_PrivateAccessibilitySession
using namespace e2e_PrivateAccessibilitySession;

// With --print-reply dbus-send waits for the reply and exits with an error when none comes or the
// reply is itself an error, so a refused call counts as unanswered too. `call` holds the
// destination, object path, method and arguments, in that order.
bool busAnswers(const std::string& address, const std::vector<std::string>& call) {
    std::vector<std::string> argv{"dbus-send", "--bus=" + address, "--print-reply", "--reply-timeout=1000"};
    argv.insert(argv.end(), call.begin(), call.end());
    return run(argv).exitCode == 0;
}

// The display comes first because the launcher writes its bus's name on the root window when it
// starts. Each failure stores its reason in `problem` and returns false through the comma
// expression.
bool PrivateAccessibilitySession::start(std::string& problem, Options options) {
    if (options.ownDisplay) {
        display_.emplace();
        if (!display_->start(options.windowManager))
            return (problem = "the session's X server did not start", false);
    }
    // The launcher keeps its bus's socket in $XDG_RUNTIME_DIR/at-spi and clears that folder's
    // stale sockets at start: in the shared desktop's folder it would take the shared bus away.
    const auto runtime = folder_.path() / "runtime";
    const auto services = folder_.path() / "services";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(services);
    // A runtime folder is meant to be open to its owner alone, whatever the umask gave it.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto socket = runtime / "bus";
    sessionAddress_ = "unix:path=" + socket.string();
    folder_.write("session.conf", sessionConfiguration(socket, services));
    // --nofork keeps the daemon in the process started here, so session_ holds the bus itself and
    // not a parent that has already exited.
    auto session = Subprocess::start({"dbus-daemon", "--config-file=" + (folder_.path() / "session.conf").string(),
                                      "--nofork", "--nopidfile", "--nosyslog"},
                                     {.captureOutput = false, .quiet = true});
    if (!session) return (problem = session.error(), false);
    session_.emplace(std::move(*session));
    // The file check comes first and saves running dbus-send before the daemon has made its
    // socket. GetId is answered by the bus itself, so no service is needed.
    const auto sessionUp = [&] {
        return std::filesystem::exists(socket) &&
               busAnswers(sessionAddress_, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.GetId"});
    };
    if (!waitUntil(sessionUp, 30s, 50ms)) return (problem = "the test's session bus does not answer", false);
    return startLauncher(problem);
}

// Needs the folder and session address that start() prepared. The old launcher and daemon id are
// dropped first, so a failure further down never leaves pid() naming a process of the previous
// round.
bool PrivateAccessibilitySession::startLauncher(std::string& problem) {
    if (launcher_) launcher_->stop();
    launcher_.reset();
    daemon_ = 0;
    const auto runtime = folder_.path() / "runtime";
    std::vector<std::string> launcher{"env", "-u", "AT_SPI_BUS_ADDRESS", "-u", "XAUTHORITY", "-u", "WAYLAND_DISPLAY"};
    // env reads options only up to the first NAME=VALUE, so this "-u" has to precede the
    // assignments added below.
    if (!display_) launcher.insert(launcher.end(), {"-u", "DISPLAY"});
    else launcher.push_back("DISPLAY=" + display_->display());
    // The memory backend keeps settings inside the process, so enabling accessibility here does
    // not reach the user's stored settings.
    launcher.insert(launcher.end(), {"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_, "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "GSETTINGS_BACKEND=memory", "/usr/libexec/at-spi-bus-launcher",
                                     "--launch-immediately"});
    auto started = Subprocess::start(launcher, {.captureOutput = false, .quiet = true});
    if (!started) return (problem = started.error(), false);
    launcher_.emplace(std::move(*started));
    // Set is repeated on each poll until both calls are answered; writing true again changes
    // nothing.
    const auto enabled = [&] {
        return busAnswers(sessionAddress_, {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                                            "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"}) &&
               busAnswers(sessionAddress_, {"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get",
                                            "string:org.a11y.Status", "string:IsEnabled"});
    };
    if (!waitUntil(enabled, 30s, 50ms)) return (problem = "the test's accessibility launcher does not answer", false);
    // The literal reply has blanks around the address, which reading one word strips. An empty
    // address keeps the poll going.
    const auto address = [&] {
        const auto reply = run({"dbus-send", "--bus=" + sessionAddress_, "--print-reply=literal", "--reply-timeout=1000",
                                "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"});
        std::istringstream words(reply.output);
        return reply.exitCode == 0 && (words >> busAddress_) && !busAddress_.empty();
    };
    if (!waitUntil(address, 30s, 50ms)) return (problem = "the test's launcher gave no address", false);
    // The launcher's one child is the bus daemon.
    if (!waitUntil([&] { return (daemon_ = childOf(launcher_->pid())) > 0; }, 30s, 50ms))
        return (problem = "the launcher started no bus daemon", false);
    // Having an address and a process does not yet mean that the bus takes calls, so it is asked
    // at its own address.
    if (!waitUntil([&] { return busAnswers(busAddress_, {"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus.GetId"}); },
                   30s, 50ms))
        return (problem = "the launcher's bus does not answer", false);
    // The launcher names its bus on the root window only when its own connection to the display
    // succeeded, which on a busy machine it sometimes does not: then it is named here, as the
    // launcher would have.
    if (display_ && !waitUntil([&] { return busOnDisplay() == busAddress_; }, 5s, 50ms)) {
        std::fprintf(stderr, "the accessibility launcher did not name its bus on the root window; naming it as it does\n");
        // After a restart on the same display the property may still hold the previous launcher's
        // address, which is why the wait above compares it with busAddress_ and does not just look
        // for any value.
        if (!nameBusOnDisplay(busAddress_))
            return (problem = "the root window does not name the launcher's bus (AT_SPI_BUS is \"" + busOnDisplay() + "\")",
                    false);
    }
    return true;
}

// A stopped process cannot act on a request to end, so both are continued before the members go,
// in reverse order of declaration: launcher, session bus, X server, folder.
PrivateAccessibilitySession::~PrivateAccessibilitySession() {
    resume(Part::daemon);
    resume(Part::launcher);
}

// SIGSTOP cannot be caught, and the process keeps its sockets open while it is silent. The check
// matters because kill() with 0 would signal the test's own process group.
void PrivateAccessibilitySession::stop(Part part) {
    if (pid(part) > 0) ::kill(pid(part), SIGSTOP);
}

// SIGCONT does nothing to a process that is already running, so this needs no record of earlier
// stops.
void PrivateAccessibilitySession::resume(Part part) {
    if (pid(part) > 0) ::kill(pid(part), SIGCONT);
}

bool PrivateAccessibilitySession::kill(Part part) {
    if (pid(part) <= 0 || !launcher_) return false;
    ::kill(pid(part), SIGKILL);
    // Forgotten whichever part was killed: the number may later belong to another process, and the
    // destructor signals it.
    daemon_ = 0;
    // The launcher ends with its bus daemon.
    if (!launcher_->waitFor(30s)) return false;
    launcher_.reset();
    return true;
}

std::string PrivateAccessibilitySession::busOnDisplay() const {
    return display_ ? rootProperty(*display_, "AT_SPI_BUS") : std::string();
}

// The format 8s stores the address as a plain string, the form rootProperty() reads back in
// quotes. Success means the new value was read back, not just that xprop ran.
bool PrivateAccessibilitySession::nameBusOnDisplay(const std::string& address) {
    if (!display_) return false;
    const auto set = run(display_->command({"xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", address}), 5s);
    return set.exitCode == 0 && waitUntil([&] { return busOnDisplay() == address; }, 10s);
}

// An inherited AT_SPI_BUS_ADDRESS would lead programs to another desktop's bus. Without a display
// of the session's own, DISPLAY and XAUTHORITY are left as they are.
std::vector<std::string> PrivateAccessibilitySession::environment() const {
    std::vector<std::string> out{"-u AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_};
    if (display_) out.insert(out.end(), {"-u XAUTHORITY", "DISPLAY=" + display_->display()});
    return out;
}

std::expected<Subprocess, std::string> PrivateAccessibilitySession::startProgram(
    const ShellHarness& shell, const std::vector<std::string>& arguments, const std::vector<std::string>& extra) const {
    // The local variable hides the method of the same name, hence this->.
    auto environment = this->environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    return shell.start(arguments, environment);
}

// 0 stands for no such process, and callers test for it before signalling.
pid_t PrivateAccessibilitySession::pid(Part part) const {
    if (part == Part::daemon) return daemon_;
    return launcher_ ? launcher_->pid() : 0;
}

}  // namespace quorlane::e2e
