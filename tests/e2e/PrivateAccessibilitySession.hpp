#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "e2e/PrivateXServer.hpp"
#include "e2e/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace quorlane::e2e {

class ShellHarness;

// Whether a D-Bus call on the bus at `address` is answered within a second.
bool busAnswers(const std::string& address, const std::vector<std::string>& call);

// A desktop's accessibility as a person's X11 desktop has it, of the test's own: a session bus,
// the accessibility launcher on it with accessibility enabled, and (by default) an X server whose
// root window names the launcher's bus in AT_SPI_BUS, which the launcher writes there as on every
// X11 desktop and Qt's bridge reads at start. Nothing of the shared desktop is touched: the
// launcher keeps its sockets in a runtime folder of the session's own, and its display is the
// session's. The launcher, or the bus daemon it started, can be stopped and continued; both go on
// when this goes away, and everything it started is stopped with it.
//
// A program meets this desktop through environment() (ShellHarness::start's `extra`) or
// startProgram(); the test's own X clients (xdotool, windows a test opens) through a
// PrivateXServer::UseDisplay on server().
class PrivateAccessibilitySession {
public:
    enum class Part { launcher, daemon };

    struct Options {
        // An X server of the session's own, the launcher on it. Without, the launcher runs with no
        // display, for a test whose windows must be on the shared desktop: that display's root
        // window names the shared desktop's bus, so programs there also find that bus.
        bool ownDisplay = true;
        // openbox on the session's display (for tests that activate windows there).
        bool windowManager = false;
    };

    PrivateAccessibilitySession() = default;
    ~PrivateAccessibilitySession();
    PrivateAccessibilitySession(const PrivateAccessibilitySession&) = delete;
    PrivateAccessibilitySession& operator=(const PrivateAccessibilitySession&) = delete;

    // False with the reason in `problem` when it cannot be set up. Waits on each part's state, not
    // on time: the session bus answers, the launcher answers with the bus enabled, its bus daemon
    // runs, and the root window names the bus.
    bool start(std::string& problem) { return start(problem, Options{}); }
    bool start(std::string& problem, Options options);
    void stop(Part part);
    void resume(Part part);
    // Kills the part (the launcher ends with its bus daemon); true once the launcher has ended.
    bool kill(Part part);
    // A new launcher on the same session and display, once the last one ended: it starts a new bus
    // daemon, enabled, which the root window then names. Waits on state as start() does.
    bool startLauncher(std::string& problem);

    const std::string& sessionAddress() const { return sessionAddress_; }
    // The accessibility bus the launcher started.
    const std::string& busAddress() const { return busAddress_; }
    // The session's own display (":N"); empty without Options::ownDisplay.
    std::string display() const { return display_ ? display_->display() : std::string(); }
    // The session's X server; only with Options::ownDisplay.
    PrivateXServer& server() { return *display_; }

    // What the root window of the session's display names in AT_SPI_BUS; empty when nothing.
    std::string busOnDisplay() const;
    // Makes that root window name `address` (a silent bus, say), as a launcher that started
    // another bus would; false when xprop failed or there is no display of the session's own.
    bool nameBusOnDisplay(const std::string& address);

    // A program's environment (ShellHarness::start's `extra`): this session, the accessibility
    // bus found through its launcher or the display, the session's display when it has one.
    std::vector<std::string> environment() const;
    // Starts the application of `shell` on this desktop, with `extra` after environment().
    std::expected<Subprocess, std::string> startProgram(const ShellHarness& shell,
                                                        const std::vector<std::string>& arguments = {},
                                                        const std::vector<std::string>& extra = {}) const;

private:
    pid_t pid(Part part) const;

    test::TempDir folder_;
    std::string sessionAddress_;
    std::string busAddress_;
    std::optional<PrivateXServer> display_;
    std::optional<Subprocess> session_;
    std::optional<Subprocess> launcher_;
    pid_t daemon_ = 0;
};

}  // namespace quorlane::e2e
