#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "models/ProgressThrottle.hpp"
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

TEST(ProgressThrottle, TheReporterThinsProgressAndPassesEveryFailure) {
    const auto clock = std::make_shared<ManualClock>();
    std::vector<double> shown;
    std::vector<std::string> failures;
    const auto reporter = ProgressThrottle::reporter(
        ModelDownloadProgressReporter([&](const ModelDownloadProgress& p) { shown.push_back(*p.fractionCompleted); },
                                      [&](const std::string& why) { failures.push_back(why); }),
        clock);
    for (int i = 0; i < 50; ++i) {
        reporter.report(at(Phase::downloading, i / 100.0));
        clock->advance(10ms);
    }
    reporter.reportFailure("the disk is full");
    reporter.reportFailure("the disk is full");
    EXPECT_EQ(shown, (std::vector<double>{0.0, 0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(failures.size(), 2u);
}

}  // namespace models_ProgressThrottleTests
}  // namespace quorlane
