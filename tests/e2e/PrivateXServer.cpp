#include "e2e/PrivateXServer.hpp"

#include "e2e/Desktop.hpp"

namespace quorlane::e2e {

using namespace std::chrono_literals;

bool PrivateXServer::start(bool windowManager) {
    auto started = Subprocess::start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
                                     {.captureOutput = true, .quiet = true});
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
    if (!windowManager) return true;
    if (!startClient({"openbox", "--sm-disable"})) return false;
    return waitUntil(
        [&] {
            const auto check = run(command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}), 5s);
            return check.exitCode == 0 && check.output.find("window id") != std::string::npos;
        },
        10s);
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

}  // namespace quorlane::e2e
