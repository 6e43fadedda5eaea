#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/Subprocess.hpp"

namespace quorlane::e2e {

// A PulseAudio server of a test's own at `<folder>/native`, with the desktop's "vsink" and
// "vmic", for what would spoil the shared one (stopping, pausing, restarting it). Stopped (and
// resumed first, when paused) with the object.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(std::filesystem::path folder);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    std::filesystem::path socket() const { return folder_ / "native"; }
    std::string address() const { return "unix:" + socket().string(); }
    // PULSE_SERVER and PULSE_RUNTIME_PATH for a program that should use this server.
    std::vector<std::string> environment() const;

    // Starts it and waits until it answers with its devices; why not, when it did not.
    std::optional<std::string> start();
    // Ends it as a crash would (SIGKILL), leaving its socket file behind.
    void kill();
    void pause();   // SIGSTOP: connected clients get no answers
    void resume();  // SIGCONT
    bool running() const { return server_.has_value(); }

    // pactl (or paplay, ...) against this server.
    RunResult run(const std::vector<std::string>& argv) const;

private:
    void stop();

    std::filesystem::path folder_;
    std::optional<Subprocess> server_;
    std::optional<Subprocess> keeper_;
    bool paused_ = false;
};

// A sound-server socket that takes every connection and closes it at once, counting them: what a
// client meets from a server that fails each connection immediately.
class RefusingSoundSocket {
public:
    // Binds `path` (removing a stale socket file first).
    explicit RefusingSoundSocket(const std::filesystem::path& path);
    ~RefusingSoundSocket();  // closes and removes the socket file
    RefusingSoundSocket(const RefusingSoundSocket&) = delete;
    RefusingSoundSocket& operator=(const RefusingSoundSocket&) = delete;

    bool listening() const { return fd_ >= 0; }
    std::size_t accepted() const { return accepted_.load(); }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::atomic<std::size_t> accepted_{0};
    std::jthread acceptor_;
};

// CPU time the process has used so far (user and system), in seconds; none when unreadable.
std::optional<double> processCpuSeconds(pid_t pid);

}  // namespace quorlane::e2e
