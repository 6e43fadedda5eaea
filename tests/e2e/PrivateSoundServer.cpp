/*
 * Runs a PulseAudio server with a null sink and a virtual microphone, imitates one that drops its
 * clients, and reads a process's CPU time from /proc. start() leaves two children, the server and
 * a capture held open on it, and both kill() and stop() end the pair. paused_ remembers a SIGSTOP
 * so that the server is continued before it is ended. The refusing socket works on a thread of its
 * own, which shares the descriptor and an atomic counter with the object.
 */
#include "e2e/PrivateSoundServer.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "e2e/Desktop.hpp"

namespace quorlane::e2e {

using namespace std::chrono_literals;

PrivateSoundServer::PrivateSoundServer(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_ / "state");
}

PrivateSoundServer::~PrivateSoundServer() { stop(); }

// For the folder /tmp/p this gives PULSE_SERVER=unix:/tmp/p/native and PULSE_RUNTIME_PATH=/tmp/p.
std::vector<std::string> PrivateSoundServer::environment() const {
    return {"PULSE_SERVER=" + address(), "PULSE_RUNTIME_PATH=" + folder_.string()};
}

// The variables go through env, so they reach this one command and leave the test's own
// environment alone. The member hides the free function, hence e2e::run.
RunResult PrivateSoundServer::run(const std::vector<std::string>& argv) const {
    std::vector<std::string> command{"env"};
    for (const auto& variable : environment()) command.push_back(variable);
    command.insert(command.end(), argv.begin(), argv.end());
    return e2e::run(command, 30s);
}

std::optional<std::string> PrivateSoundServer::start() {
    if (server_) return "already running";
    std::error_code ignored;
    // kill() leaves the socket file behind, and a restart must not meet it. A file that is not
    // there is no error.
    std::filesystem::remove(socket(), ignored);
    // -n skips the default script, so the modules loaded are the ones named here. vsink has to
    // come before the remapped source, whose master is vsink's monitor. The negative idle time
    // keeps the server up without clients.
    auto server = Subprocess::start(
        // Off the session bus, where the desktop's server holds PulseAudio's name already.
        {"env", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorlane/bus", "PULSE_RUNTIME_PATH=" + folder_.string(), "PULSE_STATE_PATH=" + (folder_ / "state").string(),
         "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
         "--load=module-native-protocol-unix auth-anonymous=1", "--load=module-null-sink sink_name=vsink",
         "--load=module-remap-source master=vsink.monitor source_name=vmic "
         "source_properties='device.description=\"Virtual microphone\"'"},
        Subprocess::Options{.quiet = true});
    if (!server) return server.error();
    server_ = std::move(*server);
    // vmic is loaded last, so once it is listed the sink it depends on exists as well.
    if (!waitUntil([&] { return run({"pactl", "list", "short", "sources"}).output.find("vmic") != std::string::npos; },
                   20s, 50ms))
        return "the private sound server did not answer";
    // A capture held open at low latency, and one suspend and resume: later captures get their
    // first buffer at once instead of at the end of the null sink's 2-second block.
    std::vector<std::string> keeper{"env"};
    for (const auto& variable : environment()) keeper.push_back(variable);
    keeper.insert(keeper.end(), {"parec", "--latency-msec=20", "-d", "vsink.monitor", "--raw", "/dev/null"});
    auto started = Subprocess::start(keeper, Subprocess::Options{.quiet = true});
    if (!started) return started.error();
    keeper_ = std::move(*started);
    // An entry in this list means that parec is connected; the suspend and resume below have to
    // happen while that capture is open.
    if (!waitUntil([&] { return !run({"pactl", "list", "short", "source-outputs"}).output.empty(); }, 20s, 50ms))
        return "the low-latency capture did not connect";
    (void)run({"pactl", "suspend-sink", "vsink", "1"});
    (void)run({"pactl", "suspend-sink", "vsink", "0"});
    return std::nullopt;
}

// SIGKILL would end a paused server too, but resume() also clears paused_, so a server started
// later does not count as paused. waitFor() lets the process end before its handle is dropped.
void PrivateSoundServer::kill() {
    if (!server_) return;
    if (paused_) resume();
    ::kill(server_->pid(), SIGKILL);
    (void)server_->waitFor(10s);
    server_.reset();
    if (keeper_) (void)keeper_->stop(1s);
    keeper_.reset();
}

void PrivateSoundServer::pause() {
    if (!server_ || paused_) return;
    ::kill(server_->pid(), SIGSTOP);
    paused_ = true;
}

void PrivateSoundServer::resume() {
    if (!server_ || !paused_) return;
    ::kill(server_->pid(), SIGCONT);
    paused_ = false;
}

// Continues a paused server first, since a stopped process cannot act on a request to end. The
// capture goes before the server it is connected to.
void PrivateSoundServer::stop() {
    resume();
    if (keeper_) (void)keeper_->stop(1s);
    keeper_.reset();
    if (server_) (void)server_->stop(5s);
    server_.reset();
}

// Each early return leaves fd_ at -1 and no thread running, which listening() reports as false.
RefusingSoundSocket::RefusingSoundSocket(const std::filesystem::path& path) : path_(path) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path_.string();
    // The path needs room for its closing zero: with Linux's 108 bytes, 107 characters fit and 108
    // do not.
    if (text.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    acceptor_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd waiting{fd_, POLLIN, 0};
            // The short timeout lets the loop see a stop request within about 50 ms; a blocking
            // accept would wait for a client that may never come.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Counted before the close, so a client that sees its connection end is already in
            // accepted().
            ++accepted_;
            ::close(client);
        }
    });
}

// The thread is joined before the descriptor is closed, or it could poll a number that has been
// given to another file.
RefusingSoundSocket::~RefusingSoundSocket() {
    if (acceptor_.joinable()) {
        acceptor_.request_stop();
        acceptor_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

std::optional<double> processCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields counted from after its closing parenthesis.
    const auto close = text.rfind(')');
    // A process that is gone leaves the text empty, which ends here.
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // The first field after the parenthesis is number 3, the state. Fields 14 and 15 are user and
    // system time in clock ticks: 250 and 50 at 100 ticks a second give 3.0.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    return std::nullopt;
}

}  // namespace quorlane::e2e
