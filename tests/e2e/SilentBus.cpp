/*
 * Gives a test a D-Bus address that takes connections and leaves them unanswered. start() either
 * listens on a Unix socket it never accepts from, or runs a dbus-daemon and freezes it with
 * SIGSTOP. resume() and stop() thaw and freeze that daemon, and stopped_ keeps either signal from
 * being sent twice in a row.
 */
#include "e2e/SilentBus.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "e2e/Desktop.hpp"

namespace quorlane::e2e {

std::unique_ptr<SilentBus> SilentBus::start(Kind kind, std::string& problem) {
    std::unique_ptr<SilentBus> bus(new SilentBus());
    const auto socket = bus->folder_.path() / "bus";
    bus->address_ = "unix:path=" + socket.string();
    switch (kind) {
        case Kind::acceptingSocket: {
            bus->listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un where{};
            where.sun_family = AF_UNIX;
            // where starts zeroed, so copying one byte less than the array holds leaves the path
            // terminated.
            std::strncpy(where.sun_path, socket.c_str(), sizeof(where.sun_path) - 1);
            // Connections wait in the backlog, connected, and nothing is ever read or written.
            if (bus->listener_ < 0 || ::bind(bus->listener_, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 ||
                ::listen(bus->listener_, 64) != 0) {
                problem = std::string("cannot listen on ") + socket.string() + ": " + std::strerror(errno);
                return nullptr;
            }
            return bus;
        }
        case Kind::stoppedDaemon: {
            auto daemon = Subprocess::start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog",
                                             "--address=" + bus->address_},
                                            {.captureOutput = false, .quiet = true});
            if (!daemon) {
                problem = "cannot start dbus-daemon: " + daemon.error();
                return nullptr;
            }
            bus->daemon_.emplace(std::move(*daemon));
            const auto answers = [&] {
                return run({"dbus-send", "--bus=" + bus->address_, "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"})
                           .exitCode == 0;
            };
            // The daemon has to answer before it is frozen: by then its socket is listening, so
            // the kernel still completes later connects and clients wait for a reply instead of
            // being refused.
            if (!waitUntil(answers, std::chrono::seconds(10))) {
                problem = "the test's dbus-daemon does not answer";
                return nullptr;
            }
            ::kill(bus->daemon_->pid(), SIGSTOP);
            bus->stopped_ = true;
            return bus;
        }
    }
    std::unreachable();
}

void SilentBus::resume() {
    if (daemon_ && stopped_) ::kill(daemon_->pid(), SIGCONT);
    stopped_ = false;
}

void SilentBus::stop() {
    if (daemon_ && !stopped_) ::kill(daemon_->pid(), SIGSTOP);
    // Stays false for a plain socket, which has no process to signal.
    stopped_ = daemon_.has_value();
}

SilentBus::~SilentBus() {
    // A stopped process acts on SIGTERM only once it is continued, so the daemon is thawed before
    // the members are destroyed.
    resume();
    if (listener_ >= 0) ::close(listener_);
}

}  // namespace quorlane::e2e
