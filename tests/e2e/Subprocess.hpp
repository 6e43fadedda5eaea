#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorlane::e2e {

// A program a test starts; it is stopped and reaped when the object goes away, whatever the
// test's outcome. Standard input is /dev/null; standard error goes to the test's output.
// It runs in a process group of its own, and stopping it stops the group: what it started goes
// with it. Should the test process die first (a crash, an abort, a fatal signal, an exit from a
// library), every group it has not reaped is killed on the way out; a program started from the
// main thread is also killed by the kernel when the test process is (ctest's time-out).
class Subprocess {
public:
    struct Options {
        bool captureOutput = false;  // collect standard output (read with output())
        bool quiet = false;          // discard standard error
    };

    // Starts `argv[0]` (looked up on PATH) with the test's environment.
    static std::expected<Subprocess, std::string> start(const std::vector<std::string>& argv,
                                                        Options options);
    static std::expected<Subprocess, std::string> start(const std::vector<std::string>& argv) {
        return start(argv, Options{});
    }

    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    ~Subprocess();

    pid_t pid() const { return pid_; }

    // Waits at most `timeout` for the program to end; its exit code (128 + signal when killed
    // by one), or nothing while it still runs.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);

    // As waitFor, for a program beside a disk that stopped answering: a thread of it left in a
    // request the disk's daemon had already read cannot end, and keeps the process from being
    // reaped though the program itself has ended. Once its main thread has ended and only such
    // threads remain, `answer` lets the disk go on and the program is reaped.
    std::optional<int> waitForEndBesideAHeldRequest(std::chrono::milliseconds timeout,
                                                    const std::function<void()>& answer);

    // Sends SIGTERM to the program's group, then SIGKILL after `grace`, and reaps the program; its
    // exit status. A program that has already ended is only reaped (and whatever is left of its
    // group killed).
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

    // Standard output collected so far (with Options::captureOutput).
    const std::string& output() const { return output_; }

private:
    Subprocess(pid_t pid, int outputFd) : pid_(pid), outputFd_(outputFd) {}
    bool reap(bool block);
    // Whether the program has ended, waiting at most `timeout`; it is left unreaped.
    bool ended(std::chrono::milliseconds timeout);
    void drainOutput(std::chrono::milliseconds wait);
    void closeOutput();

    pid_t pid_ = -1;
    int outputFd_ = -1;
    std::optional<int> exitCode_;
    std::string output_;
};

struct RunResult {
    std::optional<int> exitCode;  // nothing when it could not start or timed out (then killed)
    std::string output;           // its standard output
    std::string error;            // why there is no exit code
};

// Runs a program to its end (killing it after `timeout`) and returns its status and output.
RunResult run(const std::vector<std::string>& argv,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace quorlane::e2e
