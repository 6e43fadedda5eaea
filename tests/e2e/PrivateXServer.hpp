#pragma once

#include <optional>
#include <string>
#include <vector>

#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {

// An X server of a test's own, for what would spoil the shared desktop (killing the server,
// a desktop without a tray). It takes a display number nothing else holds (QUORLANE_DESKTOP_DISPLAYS
// narrows the range, as for scripts/with-desktop); stopped with the object.
class PrivateXServer {
public:
    // With `windowManager`, openbox runs on it too; `serverArguments` go to Xvfb.
    bool start(bool windowManager = false, const std::vector<std::string>& serverArguments = {});

    const std::string& display() const { return display_; }
    Subprocess& server() { return *server_; }

    // `argv` with DISPLAY pointing at this server (and no XAUTHORITY: it needs none).
    std::vector<std::string> command(const std::vector<std::string>& argv) const;
    // Starts a program on this server; it is stopped with the server.
    bool startClient(const std::vector<std::string>& argv);

    // Points the test's own X clients (xdotool, windows the test opens, screenshots) at a server
    // while it lives: DISPLAY names it, XAUTHORITY is unset; both are put back after.
    class UseDisplay {
    public:
        explicit UseDisplay(const PrivateXServer& server);
        ~UseDisplay();
        UseDisplay(const UseDisplay&) = delete;
        UseDisplay& operator=(const UseDisplay&) = delete;

    private:
        std::optional<std::string> display_;
        std::optional<std::string> authority_;
    };

private:
    // Starts Xvfb on `number` and waits until it answers; why not, or nothing when it does.
    const char* startServer(int number, const std::vector<std::string>& serverArguments);

    std::optional<Subprocess> server_;
    std::vector<Subprocess> clients_;
    std::string display_;
};

}  // namespace quorlane::e2e
