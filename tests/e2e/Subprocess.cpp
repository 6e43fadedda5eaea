#include "e2e/Subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace quorlane::e2e {
namespace e2e_Subprocess {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int statusCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace
using namespace e2e_Subprocess;

std::expected<Subprocess, std::string> Subprocess::start(const std::vector<std::string>& argv,
                                                         Options options) {
    if (argv.empty()) return std::unexpected(std::string("no program given"));
    int pipeFds[2] = {-1, -1};
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (options.quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // The child starts with no blocked signals and default handlers, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (options.captureOutput) ::close(pipeFds[1]);
    if (error != 0) {
        if (options.captureOutput) ::close(pipeFds[0]);
        return std::unexpected(argv[0] + ": " + std::strerror(error));
    }
    return Subprocess(pid, options.captureOutput ? pipeFds[0] : -1);
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outputFd_(std::exchange(other.outputFd_, -1)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)),
      output_(std::move(other.output_)) {}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        outputFd_ = std::exchange(other.outputFd_, -1);
        exitCode_ = std::exchange(other.exitCode_, std::nullopt);
        output_ = std::move(other.output_);
    }
    return *this;
}

Subprocess::~Subprocess() { stop(); }

bool Subprocess::reap(bool block) {
    if (exitCode_) return true;
    if (pid_ < 0) return true;
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == pid_) {
        exitCode_ = statusCode(status);
        return true;
    }
    if (result < 0) {
        exitCode_ = -1;  // not our child any more; nothing left to wait for
        return true;
    }
    return false;
}

void Subprocess::drainOutput(milliseconds wait) {
    if (outputFd_ < 0) return;
    pollfd fd{outputFd_, POLLIN, 0};
    int timeoutMs = static_cast<int>(wait.count());
    while (::poll(&fd, 1, timeoutMs) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            closeOutput();  // end of output
            return;
        }
        output_.append(buffer, static_cast<size_t>(n));
        timeoutMs = 0;  // take what is there, then return to waiting for the exit
    }
}

void Subprocess::closeOutput() {
    if (outputFd_ >= 0) ::close(outputFd_);
    outputFd_ = -1;
}

std::optional<int> Subprocess::waitFor(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!reap(false)) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left <= milliseconds(0)) return std::nullopt;
        const auto slice = std::min(left, milliseconds(20));
        if (outputFd_ >= 0) {
            drainOutput(slice);
        } else {
            std::this_thread::sleep_for(slice);
        }
    }
    // The program has ended; collect what it wrote unless something it started keeps the pipe.
    while (outputFd_ >= 0 && Clock::now() < deadline + milliseconds(200)) drainOutput(milliseconds(20));
    closeOutput();
    return exitCode_;
}

int Subprocess::stop(milliseconds grace) {
    if (pid_ < 0) return -1;
    if (!reap(false)) {
        ::kill(pid_, SIGTERM);
        if (!waitFor(grace)) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }
    closeOutput();
    pid_ = -1;
    return exitCode_.value_or(-1);
}

RunResult run(const std::vector<std::string>& argv, milliseconds timeout) {
    auto process = Subprocess::start(argv, {.captureOutput = true});
    if (!process) return {std::nullopt, {}, process.error()};
    RunResult result;
    result.exitCode = process->waitFor(timeout);
    if (!result.exitCode) {
        process->stop();
        result.error = argv[0] + " did not finish within " + std::to_string(timeout.count()) + " ms";
    }
    result.output = process->output();
    return result;
}

}  // namespace quorlane::e2e
