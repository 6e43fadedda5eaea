#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Clock.hpp"
#include "windows/WindowCommitOutcome.hpp"

namespace quorlane {

// Times the window-manager engine's cursor steps while QUORLANE_PROFILE=1: from the input event's
// arrival to the end of the step, and the step (reduction and frame write) itself. Every
// `reportEvery` samples one summary line goes to the perf log and the window starts over.
// Not synchronised: its owner calls it from one serial queue.
class FrameProfiler {
public:
    explicit FrameProfiler(int reportEvery, std::shared_ptr<const Clock> clock = Clock::system());

    // True when the environment has QUORLANE_PROFILE=1; read once per process.
    static bool isEnabled();
    // The rule behind isEnabled() for one value of the variable (null when unset).
    static bool enabledBy(const char* value);
    // A profiler reporting every `reportEvery` samples when isEnabled(), else none.
    static std::unique_ptr<FrameProfiler> makeIfEnabled(int reportEvery = 120);

    // The clock reading that arrival times are taken from, in nanoseconds.
    std::uint64_t nowNanoseconds() const;

    // Runs `commit` (answering whether the step succeeded) and samples it when it succeeded.
    // Returns the commit's answer.
    template <class Commit>
    bool measure(std::uint64_t receivedAtNanoseconds, int mergedEventCount, Commit&& commit) {
        const auto start = nowNanoseconds();
        const bool succeeded = std::forward<Commit>(commit)();
        const auto end = nowNanoseconds();
        if (succeeded) recordSample(receivedAtNanoseconds, start, end, mergedEventCount);
        return succeeded;
    }

    // Counts rejected and timed-out frame writes; other outcomes change nothing.
    void record(const WindowCommitOutcome& outcome);
    // Logs the summary and starts a new window; does nothing without samples.
    void flush();
    // The summary line of the current window; none without samples.
    std::optional<std::string> summarize() const;

    std::size_t sampleCount() const { return samples_.size(); }

private:
    struct Sample {
        double inputToCompletionMs = 0;
        double commitMs = 0;
        std::int64_t mergedEventCount = 1;
    };

    void recordSample(std::uint64_t arrival, std::uint64_t start, std::uint64_t end, int mergedEventCount);

    std::vector<Sample> samples_;
    std::int64_t rejectedCommits_ = 0;
    std::int64_t timedOutCommits_ = 0;
    int reportEvery_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace quorlane
