#include "e2e/PrivateXServer.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <utility>

#include "e2e/Desktop.hpp"

namespace quorlane::e2e {

using namespace std::chrono_literals;

namespace e2e_PrivateXServer {

// Display numbers held by an abstract socket of this network namespace, as /proc/net/unix names
// them ("@/tmp/.X11-unix/X<n>" at the end of a line).
std::set<int> displaysWithAbstractSockets() {
    std::set<int> held;
    std::ifstream table("/proc/net/unix");
    const std::string prefix = "@/tmp/.X11-unix/X";
    for (std::string line; std::getline(table, line);) {
        const auto at = line.rfind(prefix);
        if (at == std::string::npos) continue;
        int number = 0;
        const char* first = line.data() + at + prefix.size();
        const char* last = line.data() + line.size();
        const auto [end, error] = std::from_chars(first, last, number);
        if (error == std::errc{} && end == last) held.insert(number);
    }
    return held;
}

// The range to choose from: QUORLANE_DESKTOP_DISPLAYS=first-last (as scripts/with-desktop reads
// it), otherwise 10 to 909.
std::pair<int, int> displayRange() {
    const std::string range = environment("QUORLANE_DESKTOP_DISPLAYS");
    int first = 0;
    int last = 0;
    if (std::sscanf(range.c_str(), "%d-%d", &first, &last) == 2 && first >= 0 && last >= first)
        return {first, last};
    return {10, 909};
}

// A display number that no socket file, lock file or abstract socket names, from a random start
// so that servers started together seldom pick the same one.
std::optional<int> freeDisplayNumber() {
    const auto [first, last] = displayRange();
    const int count = last - first + 1;
    const std::set<int> held = displaysWithAbstractSockets();
    std::error_code ignored;
    std::random_device device;
    const int start = std::uniform_int_distribution<int>(0, count - 1)(device);
    for (int i = 0; i < count; ++i) {
        const int number = first + (start + i) % count;
        const std::string name = std::to_string(number);
        if (held.contains(number) || std::filesystem::exists("/tmp/.X11-unix/X" + name, ignored) ||
            std::filesystem::exists("/tmp/.X" + name + "-lock", ignored))
            continue;
        return number;
    }
    return std::nullopt;
}

}  // namespace e2e_PrivateXServer
using namespace e2e_PrivateXServer;

bool PrivateXServer::start(bool windowManager, const std::vector<std::string>& serverArguments) {
    // Xvfb's own choice (-displayfd alone) sees only the lock files in /tmp: a server in another
    // mount namespace (a private /tmp) holds its number through an abstract socket alone, and Xvfb
    // fails on it. The number is chosen here, and another one tried when the server exits or does
    // not answer in time (a server started at the same moment took it).
    constexpr int attempts = 6;
    for (int attempt = 1;; ++attempt) {
        const auto number = freeDisplayNumber();
        if (!number) {
            std::fprintf(stderr, "PrivateXServer: no free display number\n");
            return false;
        }
        const char* why = startServer(*number, serverArguments);
        if (!why) break;
        std::fprintf(stderr, "PrivateXServer: Xvfb on :%d %s%s\n", *number, why,
                     attempt < attempts ? "; trying another display number" : "");
        if (attempt == attempts) return false;
    }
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

const char* PrivateXServer::startServer(int number, const std::vector<std::string>& serverArguments) {
    server_.reset();
    display_ = ":" + std::to_string(number);
    // -displayfd with a number given names it once the server accepts connections.
    // -noreset: without it the server resets whenever its last client leaves, and a client that
    // connects during the reset is turned away (common under load between two short probes).
    std::vector<std::string> argv{"Xvfb", display_, "-displayfd", "1", "-nolisten", "tcp",
                                  "-noreset", "-screen", "0", "1024x768x24"};
    argv.insert(argv.end(), serverArguments.begin(), serverArguments.end());
    auto started = Subprocess::start(argv, {.captureOutput = true, .quiet = true});
    if (!started) return "could not be started";
    server_ = std::move(*started);
    bool exited = false;
    const bool named = waitUntil(
        [&] {
            exited = server_->waitFor(10ms).has_value();
            return server_->output().find('\n') != std::string::npos || exited;
        },
        10s);
    if (exited && server_->output().find('\n') == std::string::npos) return "exited";
    if (!named) return "did not name its display in time";
    // Clients are welcome once one gets an answer, as scripts/with-desktop waits for it too.
    if (!waitUntil([&] { return run(command({"xdpyinfo"}), 5s).exitCode == 0; }, 10s, 50ms))
        return server_->waitFor(0ms) ? "exited" : "did not answer in time";
    return nullptr;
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
