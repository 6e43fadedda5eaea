#include "e2e/Subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <mutex>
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

// The process groups of the programs the tests started and have not reaped yet. A test process
// that dies (a failed assertion in a helper thread, libatspi's fatal error on a lost bus, a
// crash, ctest's time-out signal) ends them on its way out, so no program is left holding the
// desktop or ctest's output. Read from signal handlers, so a fixed table of atomics.
std::array<std::atomic<pid_t>, 512> liveGroups{};

void remember(pid_t group) {
    for (auto& slot : liveGroups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void forget(pid_t group) {
    for (auto& slot : liveGroups) {
        pid_t held = group;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

void killLiveGroups() {
    for (auto& slot : liveGroups)
        if (const pid_t group = slot.exchange(0); group > 0) ::kill(-group, SIGKILL);
}

constexpr std::array fatalSignals{SIGABRT, SIGTRAP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTERM, SIGINT, SIGHUP, SIGQUIT};
std::array<struct sigaction, fatalSignals.size()> previousActions{};

void onFatalSignal(int signal) {
    killLiveGroups();
    for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
        if (fatalSignals[i] != signal) continue;
        ::sigaction(signal, &previousActions[i], nullptr);
        // A fault comes back when the instruction runs again, now to the earlier handler (a
        // sanitizer's report); anything else is raised once more.
        if (signal != SIGSEGV && signal != SIGBUS && signal != SIGFPE && signal != SIGILL) ::raise(signal);
        return;
    }
}

void guardTheTestProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(killLiveGroups);
        for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = onFatalSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_ONSTACK;
            ::sigaction(fatalSignals[i], &action, &previousActions[i]);
        }
    });
}

// Where execvp would find `name`; looked up before the fork, since the child may only make
// async-signal-safe calls.
std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= folders.size()) {
        const std::size_t to = std::min(folders.find(':', from), folders.size());
        std::string candidate = (to == from ? std::string(".") : folders.substr(from, to - from)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        from = to + 1;
    }
    return {};
}

pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

}  // namespace e2e_Subprocess
using namespace e2e_Subprocess;

std::expected<Subprocess, std::string> Subprocess::start(const std::vector<std::string>& argv,
                                                         Options options) {
    if (argv.empty()) return std::unexpected(std::string("no program given"));
    const std::string program = resolve(argv[0]);
    if (program.empty()) return std::unexpected(argv[0] + ": " + std::strerror(ENOENT));
    guardTheTestProcess();

    int pipeFds[2] = {-1, -1};
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    // The child writes its errno here when exec fails; the pipe closes on a successful exec.
    int reportFds[2] = {-1, -1};
    if (::pipe2(reportFds, O_CLOEXEC) != 0) {
        if (options.captureOutput) ::close(pipeFds[0]), ::close(pipeFds[1]);
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    // The kernel ends the program when the thread that started it ends; only the main thread
    // lives as long as the test process.
    const bool tiedToParent = currentThread() == parent;

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: the test process has other threads.
        // A group of its own, so that stopping it stops what it started too.
        ::setpgid(0, 0);
        if (tiedToParent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
        }
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        if (options.captureOutput) ::dup2(pipeFds[1], STDOUT_FILENO);
        if (options.quiet) {
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) ::dup2(null, STDERR_FILENO);
        }
        // The child starts with no blocked signals and default handlers, whatever the test runner set.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), args.data(), environ);
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(reportFds[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(reportFds[1]);
    if (options.captureOutput) ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(reportFds[0]);
        if (options.captureOutput) ::close(pipeFds[0]);
        return std::unexpected(std::string("fork: ") + std::strerror(forkError));
    }
    // Set on both sides, so the group exists before anyone signals it.
    ::setpgid(pid, pid);
    remember(pid);
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(reportFds[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(reportFds[0]);
    if (got == sizeof execError) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        forget(pid);
        if (options.captureOutput) ::close(pipeFds[0]);
        return std::unexpected(argv[0] + ": " + std::strerror(execError));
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
        forget(pid_);
        return true;
    }
    if (result < 0) {
        exitCode_ = -1;  // not our child any more; nothing left to wait for
        forget(pid_);
        return true;
    }
    return false;
}

bool Subprocess::ended(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        siginfo_t info{};
        const int result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if (result < 0 && errno != EINTR) return true;
        if (result == 0 && info.si_pid == pid_) return true;
        if (Clock::now() >= deadline) return false;
        // A program that writes while it winds down must not block on a full pipe.
        if (outputFd_ >= 0) drainOutput(milliseconds(10));
        else std::this_thread::sleep_for(milliseconds(10));
    }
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

namespace {

// The state letter of a thread in /proc/<pid>/task/<tid>/stat (after the parenthesised name).
char threadState(const std::filesystem::path& stat) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The main thread has ended (a zombie) and every thread left waits uninterruptibly in the kernel.
bool onlyHeldThreadsRemain(pid_t pid) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    if (threadState(process / "stat") != 'Z') return false;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", ec)) {
        const char state = threadState(task.path() / "stat");
        if (state != 'D' && state != 'Z' && state != '?') return false;
    }
    return true;
}

}  // namespace

std::optional<int> Subprocess::waitForEndBesideAHeldRequest(milliseconds timeout, const std::function<void()>& answer) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto status = waitFor(milliseconds(100))) return status;
        if (onlyHeldThreadsRemain(pid_)) {
            answer();
            return waitFor(std::chrono::seconds(10));
        }
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

int Subprocess::stop(milliseconds grace) {
    if (pid_ < 0) return -1;
    if (!exitCode_) {
        // The whole group: what the program started goes with it. Until the program is reaped
        // its group id cannot be taken by another, so the last kill reaches only its own.
        const bool running = !ended(milliseconds(0));
        ::kill(-pid_, SIGTERM);
        ::kill(-pid_, SIGCONT);  // a stopped program would not see the request
        if (running && !ended(grace)) ::kill(-pid_, SIGKILL);
        ended(std::chrono::seconds(10));
        ::kill(-pid_, SIGKILL);
        reap(true);
        drainOutput(milliseconds(0));
    }
    closeOutput();
    forget(pid_);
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
