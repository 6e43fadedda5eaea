/*
 * Feeds timed window writes to a profiler on a hand-advanced clock and checks the summary line it
 * builds from them. A step dates the input back by the wait and advances the clock inside the
 * measured callback, so one sample gives an input→complete time of wait plus work and a commit
 * time of work alone. Samples gather until the reportEvery count is reached; then the line goes to
 * the perf log and counting starts over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/LogCapture.hpp"
#include "support/ManualClock.hpp"
#include "windows/FrameProfiler.hpp"

namespace quorlane {
namespace windows_FrameProfilerTests {

using namespace std::chrono_literals;

class FrameProfilerTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();

    FrameProfiler make(int reportEvery) { return FrameProfiler(reportEvery, clock_); }

    // One successful step whose input arrived `waited` before it started and which took `took`.
    void step(FrameProfiler& profiler, std::chrono::nanoseconds waited, std::chrono::nanoseconds took,
              int merged = 1) {
        // The subtraction is unsigned, so the clock must already read at least `waited`; otherwise
        // the arrival wraps round to a huge value that lies after the end.
        const auto arrival = profiler.nowNanoseconds() - static_cast<std::uint64_t>(waited.count());
        EXPECT_TRUE(profiler.measure(arrival, merged, [&] {
            clock_->advance(took);
            return true;
        }));
    }
};

TEST(FrameProfilerSwitch, OnlyTheValueOneEnablesIt) {
    EXPECT_FALSE(FrameProfiler::enabledBy(nullptr));
    // The match is exact: a leading zero or a trailing space is enough to keep the profiler off.
    for (const char* off : {"", "0", "true", "01", "1 ", "yes"}) EXPECT_FALSE(FrameProfiler::enabledBy(off)) << off;
    EXPECT_TRUE(FrameProfiler::enabledBy("1"));
}

TEST_F(FrameProfilerTest, SummaryOfThreeSamples) {
    auto profiler = make(120);
    step(profiler, 4ms, 1ms, 2);  // input→complete 5, commit 1
    step(profiler, 0ms, 1ms, 0);  // 1, 1; a merged count of 0 counts as 1
    step(profiler, 1ms, 2ms, 3);  // 3, 2
    // The totals 5, 1 and 3 sort to 1, 3, 5, giving mean 3 and p50 3, while p90 and p99 both land
    // on the last value. Commit times 1, 1 and 2 average 1.333. The events are 2 + 1 + 3 = 6 over
    // 3 commits, hence 2.00x.
    EXPECT_EQ(profiler.summarize(),
              "window interaction over 3 commits / 6 cursor events (2.00x coalescing): "
              "input→complete ms mean=3.000 p50=3.000 p90=5.000 p99=5.000 max=5.000; "
              "EWMH/reduce ms mean=1.333 p50=1.000 p90=2.000 p99=2.000 max=2.000; "
              "rejected=0 timedOut=0 [60Hz=16.67ms, 120Hz=8.33ms]");
}

TEST_F(FrameProfilerTest, FlushesAtReportEveryAndStartsOver) {
    test::LogCapture capture;
    auto profiler = make(120);
    // One sample short of the limit, so the next step is the one that must trigger the flush.
    for (int i = 0; i < 119; ++i) step(profiler, 1ms, 1ms);
    EXPECT_TRUE(capture.messages("perf").empty());
    EXPECT_EQ(profiler.sampleCount(), 119u);
    step(profiler, 1ms, 1ms);
    const auto lines = capture.messages("perf");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("window interaction over 120 commits / 120 cursor events (1.00x coalescing)"))
        << lines[0];
    EXPECT_EQ(profiler.sampleCount(), 0u);
    EXPECT_EQ(profiler.summarize(), std::nullopt);
}

TEST_F(FrameProfilerTest, FailedCommitsAreCountedOnlyThroughTheirOutcome) {
    auto profiler = make(120);
    // measure hands back the callback's false and stores no sample, so a failure shows up only
    // once its outcome is recorded.
    EXPECT_FALSE(profiler.measure(profiler.nowNanoseconds(), 1, [] { return false; }));
    EXPECT_EQ(profiler.sampleCount(), 0u);
    profiler.record(WindowCommitOutcome::rejected());
    profiler.record(WindowCommitOutcome::timedOut());
    profiler.record(WindowCommitOutcome::timedOut());
    profiler.record(WindowCommitOutcome::applied());
    profiler.record(WindowCommitOutcome::adjusted(Rect{{0, 0}, {10, 10}}));

    // A flush without samples logs nothing and keeps the counters for the next window.
    test::LogCapture capture;
    profiler.flush();
    EXPECT_TRUE(capture.messages("perf").empty());
    step(profiler, 0ms, 1ms);
    EXPECT_TRUE(profiler.summarize()->ends_with("rejected=1 timedOut=2 [60Hz=16.67ms, 120Hz=8.33ms]"));
    // With one sample present the flush does log, and it clears both counters along with the
    // samples.
    profiler.flush();
    ASSERT_EQ(capture.messages("perf").size(), 1u);
    step(profiler, 0ms, 1ms);
    EXPECT_TRUE(profiler.summarize()->ends_with("rejected=0 timedOut=0 [60Hz=16.67ms, 120Hz=8.33ms]"));
}

TEST_F(FrameProfilerTest, ArrivalAfterTheEndCountsAsZero) {
    auto profiler = make(120);
    const auto future = profiler.nowNanoseconds() + 60'000'000'000ULL;
    // The callback ends 2 ms from now, long before the 60 s arrival, so a plain unsigned
    // difference would wrap instead of giving 0.
    EXPECT_TRUE(profiler.measure(future, 1, [&] {
        clock_->advance(2ms);
        return true;
    }));
    EXPECT_NE(profiler.summarize()->find("input→complete ms mean=0.000 p50=0.000 p90=0.000 p99=0.000 max=0.000;"),
              std::string::npos)
        << *profiler.summarize();
}

TEST_F(FrameProfilerTest, ReportEveryOfZeroFlushesEachSample) {
    test::LogCapture capture;
    auto profiler = make(0);
    step(profiler, 1ms, 1ms);
    step(profiler, 1ms, 1ms);
    EXPECT_EQ(capture.messages("perf").size(), 2u);
}

TEST_F(FrameProfilerTest, PercentilesOf120Samples) {
    auto profiler = make(1000);
    // Input→complete values 1...120 ms: p50 index 60, p90 108, p99 118.
    for (int i = 120; i >= 1; --i) step(profiler, std::chrono::milliseconds(i), 0ms);
    EXPECT_NE(profiler.summarize()->find("mean=60.500 p50=61.000 p90=109.000 p99=119.000 max=120.000;"),
              std::string::npos)
        << *profiler.summarize();
}

}  // namespace
using namespace windows_FrameProfilerTests;
}  // namespace quorlane
