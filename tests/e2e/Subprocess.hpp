#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quorlane::e2e {

// A program a test starts; it is stopped and reaped when the object goes away, whatever the
// test's outcome. Standard input is /dev/null; standard error goes to the test's output.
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

    // Sends SIGTERM, then SIGKILL after `grace`, and reaps the program; its exit status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

    // Standard output collected so far (with Options::captureOutput).
    const std::string& output() const { return output_; }

private:
    Subprocess(pid_t pid, int outputFd) : pid_(pid), outputFd_(outputFd) {}
    bool reap(bool block);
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
