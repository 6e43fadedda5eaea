#include "e2e/PrivateXServer.hpp"

#include <cstdlib>

#include "e2e/Desktop.hpp"

namespace quorlane::e2e {

using namespace std::chrono_literals;

bool PrivateXServer::start(bool windowManager, const std::vector<std::string>& serverArguments) {
    // -noreset: without it the server resets whenever its last client leaves, and a client that
    // connects during the reset is turned away (common under load between two short probes).
    std::vector<std::string> argv{"Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                  "-noreset", "-screen", "0", "1024x768x24"};
    argv.insert(argv.end(), serverArguments.begin(), serverArguments.end());
    auto started = Subprocess::start(argv, {.captureOutput = true, .quiet = true});
    if (!started) return false;
    server_ = std::move(*started);
    waitUntil(
        [&] {
            server_->waitFor(10ms);
            return server_->output().find('\n') != std::string::npos;
        },
        10s);
    const std::string& out = server_->output();
    if (out.find('\n') == std::string::npos) return false;
    display_ = ":" + out.substr(0, out.find('\n'));
    // Clients are welcome once one gets an answer, as scripts/with-desktop waits for it too.
    if (!waitUntil([&] { return run(command({"xdpyinfo"}), 5s).exitCode == 0; }, 10s, 50ms)) return false;
    if (!windowManager) return true;
    const auto managed = [&] {
        const auto check = run(command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}), 5s);
        return check.exitCode == 0 && check.output.find("window id") != std::string::npos;
    };
    // On a loaded machine openbox may give up on its first try, even after it named itself on
    // the root window (the name then stays, with no manager behind it); another start settles it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!startClient({"openbox", "--sm-disable"})) return false;
        if (waitUntil(managed, 10s) && !clients_.back().waitFor(300ms)) return true;
    }
    return false;
}

std::vector<std::string> PrivateXServer::command(const std::vector<std::string>& argv) const {
    std::vector<std::string> out{"env", "-u", "XAUTHORITY", "DISPLAY=" + display_};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

bool PrivateXServer::startClient(const std::vector<std::string>& argv) {
    auto client = Subprocess::start(command(argv), {.quiet = true});
    if (!client) return false;
    clients_.push_back(std::move(*client));
    return true;
}

namespace e2e_PrivateXServer {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

}  // namespace e2e_PrivateXServer
using namespace e2e_PrivateXServer;

PrivateXServer::UseDisplay::UseDisplay(const PrivateXServer& server)
    : display_(variable("DISPLAY")), authority_(variable("XAUTHORITY")) {
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::unsetenv("XAUTHORITY");
}

PrivateXServer::UseDisplay::~UseDisplay() {
    restore("DISPLAY", display_);
    restore("XAUTHORITY", authority_);
}

}  // namespace quorlane::e2e
