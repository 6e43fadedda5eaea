/*
 * Collects timing samples of window commits and logs a summary line once enough have gathered.
 * `recordSample` stores each sample and calls `flush` when the batch is full; `flush` has
 * `summarize` build the text, logs it and starts a new batch. Rejected and timed-out commits are
 * counted separately through `record` and appear in the next summary. Nothing here locks, so
 * callers must not use one profiler from several threads at once.
 */
#include "windows/FrameProfiler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "base/Log.hpp"

namespace quorlane {

namespace {

// An interval between two clock readings in milliseconds. An arrival stamped after the end
// (taken from another clock, or bogus) counts as 0 rather than wrapping to centuries.
double intervalMs(std::uint64_t from, std::uint64_t to) {
    if (to <= from) return 0.0;
    return static_cast<double>(to - from) / 1'000'000.0;
}

// Needs ascending, non-empty input, since `n - 1` would wrap at zero. With 10 values, 0.5 picks
// index 5 and 0.99 picks index 9, the largest.
double percentile(const std::vector<double>& sorted, double fraction) {
    const auto n = sorted.size();
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(n));
    return sorted[std::min(n - 1, index)];
}

double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

}  // namespace

FrameProfiler::FrameProfiler(int reportEvery, std::shared_ptr<const Clock> clock)
    : reportEvery_(reportEvery), clock_(std::move(clock)) {
    // A negative count would become a huge size when cast, hence the floor of 0.
    samples_.reserve(static_cast<std::size_t>(std::max(reportEvery, 0)));
}

bool FrameProfiler::enabledBy(const char* value) { return value != nullptr && std::strcmp(value, "1") == 0; }

bool FrameProfiler::isEnabled() {
    // The environment is read once, on the first call; later changes to the variable have no
    // effect.
    static const bool enabled = enabledBy(std::getenv("QUORLANE_PROFILE"));
    return enabled;
}

std::unique_ptr<FrameProfiler> FrameProfiler::makeIfEnabled(int reportEvery) {
    if (!isEnabled()) return nullptr;
    return std::make_unique<FrameProfiler>(reportEvery);
}

std::uint64_t FrameProfiler::nowNanoseconds() const {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch());
    // A reading before the epoch becomes 0 instead of wrapping to a huge unsigned value.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(sinceEpoch.count(), 0));
}

void FrameProfiler::recordSample(std::uint64_t arrival, std::uint64_t start, std::uint64_t end, int mergedEventCount) {
    // The count is at least 1, so the coalescing ratio in the summary never falls below 1.
    samples_.push_back(Sample{intervalMs(arrival, end), intervalMs(start, end), std::max(mergedEventCount, 1)});
    // With `reportEvery_` at 1 or less, every sample is flushed at once.
    if (std::ssize(samples_) >= reportEvery_) flush();
}

void FrameProfiler::record(const WindowCommitOutcome& outcome) {
    switch (outcome.kind) {
        case WindowCommitOutcome::Kind::rejected: ++rejectedCommits_; break;
        case WindowCommitOutcome::Kind::timedOut: ++timedOutCommits_; break;
        case WindowCommitOutcome::Kind::adjusted:
        case WindowCommitOutcome::Kind::applied: break;
    }
}

void FrameProfiler::flush() {
    auto summary = summarize();
    // Without samples nothing is logged and the commit counters are kept for a later summary.
    if (!summary) return;
    Log::perf().info("{}", *summary);
    samples_.clear();  // keeps the capacity
    rejectedCommits_ = 0;
    timedOutCommits_ = 0;
}

std::optional<std::string> FrameProfiler::summarize() const {
    if (samples_.empty()) return std::nullopt;
    const auto n = samples_.size();
    std::vector<double> input;
    std::vector<double> commit;
    input.reserve(n);
    commit.reserve(n);
    std::int64_t merged = 0;
    for (const auto& s : samples_) {
        input.push_back(s.inputToCompletionMs);
        commit.push_back(s.commitMs);
        merged += s.mergedEventCount;
    }
    // `percentile` and the maximum taken by `back()` both rely on this order.
    std::sort(input.begin(), input.end());
    std::sort(commit.begin(), commit.end());
    return fmt::format(
        "window interaction over {} commits / {} cursor events ({:.2f}x coalescing): "
        "input→complete ms mean={:.3f} p50={:.3f} p90={:.3f} p99={:.3f} max={:.3f}; "
        "EWMH/reduce ms mean={:.3f} p50={:.3f} p90={:.3f} p99={:.3f} max={:.3f}; "
        "rejected={} timedOut={} [60Hz=16.67ms, 120Hz=8.33ms]",
        n, merged, static_cast<double>(merged) / static_cast<double>(n), mean(input), percentile(input, 0.5),
        percentile(input, 0.9), percentile(input, 0.99), input.back(), mean(commit), percentile(commit, 0.5),
        percentile(commit, 0.9), percentile(commit, 0.99), commit.back(), rejectedCommits_, timedOutCommits_);
}

}  // namespace quorlane
