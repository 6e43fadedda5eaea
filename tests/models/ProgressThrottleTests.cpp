#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "models/ProgressThrottle.hpp"
#include "models/ThrottledProgressReporter.hpp"
#include "support/LocalHTTPServer.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace models_ProgressThrottleTests {

using namespace std::chrono_literals;
using Phase = ModelDownloadProgress::Phase;

ModelDownloadProgress at(Phase phase, double fraction) {
    return ModelDownloadProgress(phase, fraction, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

ModelDownloadProgress bytes(std::int64_t completed, std::int64_t total) {
    return ModelDownloadProgress(Phase::downloading, std::nullopt, completed, total, std::nullopt, std::nullopt, std::nullopt);
}

// A 714 MB file at 20 MB/s reports every 8 kB or so: 2,500 reports a second.
TEST(ProgressThrottle, AFloodOfReportsReachesTheScreenTenTimesASecondWithItsFirstAndLast) {
    ProgressThrottle throttle;
    const MonotonicTime start{};
    constexpr int reports = 10'000;  // 4 s
    std::vector<int> shown;
    for (int i = 0; i <= reports; ++i)
        if (throttle.admit(bytes(std::int64_t(i) * 71'398, std::int64_t(reports) * 71'398), start + i * 400us))
            shown.push_back(i);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), reports) << "the completed transfer is always shown";
    EXPECT_GE(shown.size(), 40u);
    EXPECT_LE(shown.size(), 42u);
    for (std::size_t i = 1; i + 1 < shown.size(); ++i) EXPECT_GE((shown[i] - shown[i - 1]) * 400us, 100ms) << i;
}

TEST(ProgressThrottle, PhaseChangesAndACompletionPassAtOnceButACompletionOnlyOnce) {
    struct Step {
        std::chrono::milliseconds after;
        ModelDownloadProgress progress;
        bool shown;
    };
    const std::vector<Step> steps{
        {0ms, at(Phase::resolving, 0), true},
        {1ms, at(Phase::downloading, 0.1), true},   // a new phase
        {2ms, at(Phase::downloading, 0.2), false},  // inside the interval
        {3ms, at(Phase::downloading, 1.0), true},   // completes the transfer
        {4ms, at(Phase::downloading, 1.0), false},  // said already
        {5ms, at(Phase::verifying, 0), true},
        {6ms, at(Phase::loading, 0), true},
        {7ms, at(Phase::loading, 1.0), true},
        {200ms, at(Phase::loading, 1.0), true},  // an interval later anything passes
    };
    ProgressThrottle throttle;
    const MonotonicTime start{};
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(throttle.admit(steps[i].progress, start + steps[i].after), steps[i].shown) << "step " << i;
}

// What a receiver was handed, in order: fractions, and "!" plus the reason for a failure.
struct Received {
    std::mutex mutex;
    std::vector<std::string> items;

    ModelDownloadProgressReporter reporter() {
        return ModelDownloadProgressReporter(
            [this](const ModelDownloadProgress& p) {
                add(std::string(enumName(p.phase)) + " " + fmt::format("{:g}", *p.fractionCompleted));
            },
            [this](const std::string& why) { add("! " + why); });
    }
    void add(std::string item) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(items, {});
    }
};

TEST(ProgressThrottle, TheReporterThinsProgressAndPassesEveryFailure) {
    const auto clock = std::make_shared<ManualClock>();
    Received received;
    const ThrottledProgressReporter throttled(received.reporter(), clock, clock);
    for (int i = 0; i < 50; ++i) {
        throttled.reporter().report(at(Phase::downloading, i / 100.0));
        clock->advance(10ms);
    }
    throttled.reporter().reportFailure("the disk is full");
    throttled.reporter().reportFailure("the disk is full");
    // Each interval ends with the latest report of it, the one a later report would have replaced.
    EXPECT_EQ(received.take(), (std::vector<std::string>{"downloading 0", "downloading 0.09", "downloading 0.19",
                                                         "downloading 0.29", "downloading 0.39", "downloading 0.49",
                                                         "! the disk is full", "! the disk is full"}));
}

// A transfer that stops shows where it stopped within one interval, not the report before it
// until the stall watch gives up; a held report that a later one replaced, or that the end of the
// preparation made moot, never arrives after what replaced it.
TEST(ProgressThrottle, TheLastReportKeptBackArrivesWhenItsIntervalEndsUnlessSomethingFollowedIt) {
    const auto clock = std::make_shared<ManualClock>();
    Received received;
    const auto burst = [&](const ThrottledProgressReporter& throttled) {
        for (int i = 0; i <= 35; ++i) {
            throttled.reporter().report(at(Phase::downloading, i / 100.0));
            clock->advance(1ms);
        }
    };
    {
        SCOPED_TRACE("stalled");
        const ThrottledProgressReporter throttled(received.reporter(), clock, clock);
        burst(throttled);
        EXPECT_EQ(received.take(), (std::vector<std::string>{"downloading 0"}));
        clock->advance(63ms);
        EXPECT_EQ(received.take(), std::vector<std::string>{}) << "not before the interval ends";
        clock->advance(1ms);
        EXPECT_EQ(received.take(), (std::vector<std::string>{"downloading 0.35"}));
        clock->advance(10s);
        EXPECT_EQ(received.take(), std::vector<std::string>{}) << "said once";
    }
    {
        SCOPED_TRACE("a later phase");
        const ThrottledProgressReporter throttled(received.reporter(), clock, clock);
        burst(throttled);
        throttled.reporter().report(at(Phase::loading, 0));
        clock->advance(10s);
        EXPECT_EQ(received.take(), (std::vector<std::string>{"downloading 0", "loading 0"}));
    }
    {
        SCOPED_TRACE("the preparation ended");
        const ThrottledProgressReporter throttled(received.reporter(), clock, clock);
        burst(throttled);
        throttled.finish();
        throttled.reporter().report(at(Phase::loading, 0));
        clock->advance(10s);
        EXPECT_EQ(received.take(), (std::vector<std::string>{"downloading 0"}));
        EXPECT_EQ(clock->pendingCount(), 0u);
    }
    {
        SCOPED_TRACE("a failure");
        const ThrottledProgressReporter throttled(received.reporter(), clock, clock);
        burst(throttled);
        throttled.reporter().reportFailure("the connection was cut — try again");
        throttled.reporter().report(at(Phase::downloading, 0.5));
        clock->advance(10s);
        EXPECT_EQ(received.take(), (std::vector<std::string>{"downloading 0", "! the connection was cut — try again"}));
    }
}

// The held report is delivered on the timer's thread while the preparation may report on its
// own: the preparation's end must not return while that delivery is still on its way, or it
// would land after the final word.
TEST(ProgressThrottle, TheEndOfThePreparationWaitsForADeliveryUnderWay) {
    const auto clock = std::make_shared<ManualClock>();
    test::Gate entered;
    test::Gate release;
    std::atomic<bool> delivered{false};
    int calls = 0;
    const ThrottledProgressReporter throttled(ModelDownloadProgressReporter([&](const ModelDownloadProgress&) {
                                                  if (++calls < 2) return;
                                                  entered.open();
                                                  release.wait();
                                                  delivered = true;
                                              }),
                                              clock, clock);
    throttled.reporter().report(at(Phase::downloading, 0.1));
    throttled.reporter().report(at(Phase::downloading, 0.2));
    std::thread timer([&] { clock->advance(100ms); });
    ASSERT_TRUE(entered.wait());
    bool deliveredWhenFinished = false;
    // The delivery resumes as the end begins: an end that did not wait would return first.
    std::thread end([&] {
        release.open();
        throttled.finish();
        deliveredWhenFinished = delivered;
    });
    end.join();
    timer.join();
    EXPECT_TRUE(deliveredWhenFinished);
    EXPECT_EQ(calls, 2);
}

// Reports from several threads and the timer's own: deliveries reach the receiver one at a time,
// and none after the end.
TEST(ProgressThrottle, DeliveriesFromManyThreadsNeverOverlapAndStopAtTheEnd) {
    const auto clock = std::make_shared<ManualClock>();
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> ended{false};
    std::atomic<int> afterEnd{0};
    const ThrottledProgressReporter throttled(ModelDownloadProgressReporter([&](const ModelDownloadProgress&) {
                                                  if (ended) ++afterEnd;
                                                  if (inside.fetch_add(1) != 0) overlapped = true;
                                                  std::this_thread::yield();
                                                  inside.fetch_sub(1);
                                              }),
                                              clock, clock);
    std::vector<std::thread> reporters;
    for (int t = 0; t < 8; ++t)
        reporters.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                throttled.reporter().report(at(i % 500 == 0 ? Phase::loading : Phase::downloading, (t + i) / 10000.0));
        });
    std::thread timer([&] {
        for (int i = 0; i < 2000; ++i) clock->advance(1ms);
    });
    for (auto& reporter : reporters) reporter.join();
    throttled.finish();
    ended = true;
    timer.join();
    clock->advance(1s);
    for (int i = 0; i < 10; ++i) throttled.reporter().report(at(Phase::loading, 1));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(afterEnd, 0);
}

}  // namespace models_ProgressThrottleTests
}  // namespace quorlane
