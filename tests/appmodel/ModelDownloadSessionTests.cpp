/*
 * Runs ModelDownloadSession on a second thread against a hand-driven clock and checks which
 * progress it shows and how it ends. Each test supplies a preparation that stands for the
 * download: it sends reports, then returns or waits for a stop. The session passes what it lets
 * through to the fixture, which collects it for the test thread. Time moves only through
 * advanceArmed, so stalls of minutes are tested without waiting for them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "appmodel/ModelDownloadSession.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace appmodel_ModelDownloadSessionTests {

using namespace std::chrono_literals;
using Phase = ModelDownloadProgress::Phase;
using Outcome = ModelDownloadSession::Outcome;

// The fixed 1000 equals the expected growth in the options, so callers pass matching pairs such as
// 0.5 and 500.
ModelDownloadProgress downloading(double fraction, std::int64_t bytes) {
    return ModelDownloadProgress(Phase::downloading, fraction, bytes, 1000, std::nullopt, std::nullopt, std::nullopt);
}
// A report that carries a phase and nothing else, for phases without byte counts and for comparing
// with the session's own first report.
ModelDownloadProgress phase(Phase value) {
    return ModelDownloadProgress(value, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

// State here is shared between the test thread and the session's thread: the mutex guards the
// collected reports, and the counters are atomic. The options are read once the session runs, so a
// test changes them before calling start.
class ModelDownloadSessionTest : public ::testing::Test {
protected:
    // The returned future waits in its destructor for the session to finish. A preparation that
    // loops until a stop therefore needs that stop, from the caller's token or from a stall,
    // before the test ends.
    std::future<Outcome> start(ModelDownloadSession::Prepare prepare, std::stop_token stop = {}) {
        return std::async(std::launch::async, [this, prepare = std::move(prepare), stop] {
            return ModelDownloadSession::run(options, [this](const std::string&) { return measured(); }, prepare,
                                             [this](const ModelDownloadProgress& p) {
                                                 std::lock_guard lock(mutex);
                                                 shown.push_back(p);
                                             },
                                             stop, *clock, *clock);
        });
    }
    // The monitor arms its next tick after handling the last one: time moves only then. A tick
    // that falls due on the way sees the time of its own due moment, so one more tick follows
    // that sees the whole advance.
    void advanceArmed(std::chrono::nanoseconds delta) {
        // Each call moves the clock by delta and then by one more tick, so repeated calls add up
        // to slightly more than the sum of their arguments.
        for (const auto step : {delta, std::chrono::nanoseconds(ModelDownloadSession::monitorTick)}) {
            // The wait is bounded: if no timer is ever armed, the clock moves on anyway and the
            // test's own checks fail instead of the loop hanging.
            for (int i = 0; i < 200'000 && clock->pendingCount() == 0; ++i) std::this_thread::yield();
            clock->advance(step);
        }
    }
    std::int64_t measured() {
        // The count lets a test wait until the files have been looked at, or prove that they never
        // were.
        ++measures;
        return diskBytes.load();
    }
    // Returns a copy, so a test can examine it without the lock while the session goes on
    // reporting.
    std::vector<ModelDownloadProgress> taken() {
        std::lock_guard lock(mutex);
        return shown;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ModelDownloadSession::Options options{.expectedDeltaBytes = 1000,
                                          .diskKey = "whisper",
                                          .baselineBytes = 100,
                                          .stallTimeout = ModelDownloadSession::defaultStallTimeout,
                                          .nativeProgressStaleInterval = ModelDownloadSession::defaultNativeProgressStaleInterval};
    // Starts at the baseline of 100, which means no growth yet.
    std::atomic<std::int64_t> diskBytes{100};
    std::atomic<int> measures{0};
    std::mutex mutex;
    std::vector<ModelDownloadProgress> shown;
};

TEST_F(ModelDownloadSessionTest, ProgressNeverRunsBackwards) {
    auto outcome = start([](const ModelDownloadProgressReporter& reporter, std::stop_token) {
        // Two of these reports go backwards: 0.3 after 0.5, and downloading after verifying.
        // Neither may be shown as a step back.
        for (const auto& report : {downloading(0.5, 500), downloading(0.3, 300), phase(Phase::verifying), downloading(0.9, 900),
                                   phase(Phase::loading)})
            reporter.report(report);
        return true;
    });
    EXPECT_EQ(outcome.get(), Outcome::succeeded);
    const auto all = taken();
    ASSERT_GE(all.size(), 3u);
    // The preparation never reports resolving; the session shows it by itself at the start.
    EXPECT_EQ(all.front(), phase(Phase::resolving));
    EXPECT_EQ(all.back().phase, Phase::loading);
    for (std::size_t i = 1; i < all.size(); ++i) {
        // Relies on the phases being declared in the order in which a download passes through
        // them.
        EXPECT_GE(all[i].phase, all[i - 1].phase);
        if (all[i].phase == Phase::downloading && all[i - 1].phase == Phase::downloading) {
            EXPECT_GE(all[i].fractionCompleted.value_or(0), all[i - 1].fractionCompleted.value_or(0));
        }
    }
}

TEST_F(ModelDownloadSessionTest, AStalledDownloadIsStoppedAndGrowingFilesKeepItAlive) {
    std::atomic<bool> stopSeen{false};
    auto outcome = start([&](const ModelDownloadProgressReporter&, std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::yield();
        stopSeen = true;
        return false;
    });
    // The engine says nothing; the files under the disk key grow.
    diskBytes = 600;
    // The growth has to be measured before the long advance, because the stall time counts from
    // the moment it is noticed. That is why the test then waits for a first measurement.
    advanceArmed(1s);
    while (measures.load() == 0) std::this_thread::yield();
    advanceArmed(178s);  // about 179 s after the files last grew: not yet stalled
    // These 20 ms are real time, giving the session's thread a chance to end wrongly; the manual
    // clock does not move.
    EXPECT_EQ(outcome.wait_for(20ms), std::future_status::timeout);
    advanceArmed(2s);
    EXPECT_EQ(outcome.get(), Outcome::stalled);
    // The stall reached the preparation as a stop request. Its return value of false does not turn
    // the outcome into an ordinary failure.
    EXPECT_TRUE(stopSeen);
    // Besides the notes that nothing has arrived, what moved: the start and the files' growth.
    std::vector<ModelDownloadProgress> all;
    bool noted = false;
    for (const auto& report : taken()) {
        if (report.detail) noted = noted || report.detail->starts_with("nothing has arrived for ");
        else all.push_back(report);
    }
    EXPECT_TRUE(noted);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].completedBytes, 500);  // growth over the baseline
    // The files grew from 100 to 600 bytes, which is 500 of the expected 1000.
    EXPECT_EQ(all[1].fractionCompleted, 0.5);
}

TEST_F(ModelDownloadSessionTest, VerifyingIsNeverStalledAndCancellingStopsThePreparation) {
    std::stop_source caller;
    auto outcome = start(
        [&](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
            reporter.report(phase(Phase::verifying));
            while (!stop.stop_requested()) std::this_thread::yield();
            return true;  // a late success after a stop request does not count
        },
        caller.get_token());
    while (taken().size() < 2) std::this_thread::yield();
    // Far beyond the roughly three minutes that end a silent download in the test above. The clock
    // starts only after resolving and verifying have both been shown, so all of this time falls
    // into verifying.
    advanceArmed(600s);
    EXPECT_EQ(outcome.wait_for(20ms), std::future_status::timeout);
    caller.request_stop();
    EXPECT_EQ(outcome.get(), Outcome::cancelled);
    // Files are not measured while verifying, since their growth would say nothing about that
    // phase.
    EXPECT_EQ(measures.load(), 0);
}

// A transfer that stops shows where it stopped within one tick, not the report before it until
// the stall watch gives up.
TEST_F(ModelDownloadSessionTest, AStalledTransferShowsItsLastReport) {
    std::stop_source caller;
    std::atomic<bool> reported{false};
    auto outcome = start(
        [&](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
            reporter.report(downloading(0.1, 100));
            // No time passes between the two reports, so this one comes too soon after the first
            // and is held back until a tick.
            reporter.report(downloading(0.35, 350));
            // Set after both reports, so the test thread does not look before they have been made.
            reported = true;
            while (!stop.stop_requested()) std::this_thread::yield();
            return false;
        },
        caller.get_token());
    while (!reported) std::this_thread::yield();
    EXPECT_EQ(taken().back().fractionCompleted, 0.1) << "inside the interval";
    advanceArmed(ModelDownloadSession::monitorTick);
    EXPECT_EQ(taken().back().fractionCompleted, 0.35);
    caller.request_stop();
    EXPECT_EQ(outcome.get(), Outcome::cancelled);
}

// A transfer that has gone quiet says for how long, well before it is given up, and stops saying
// so once bytes come again.
TEST_F(ModelDownloadSessionTest, AQuietTransferSaysNothingHasArrivedForSoLong) {
    // Without a disk key there are no files to watch, so the preparation's reports are the only
    // sign of life.
    options.diskKey.reset();
    std::stop_source caller;
    std::atomic<bool> reported{false};
    std::atomic<bool> resume{false};
    auto outcome = start(
        [&](const ModelDownloadProgressReporter& reporter, std::stop_token stop) {
            reporter.report(downloading(0.4, 400));
            reported = true;
            while (!resume && !stop.stop_requested()) std::this_thread::yield();
            reporter.report(downloading(0.5, 500));
            while (!stop.stop_requested()) std::this_thread::yield();
            return false;
        },
        caller.get_token());
    while (!reported) std::this_thread::yield();
    advanceArmed(ModelDownloadSession::silenceNoticeAfter - 1s);
    EXPECT_FALSE(taken().back().detail) << "not yet";
    advanceArmed(2s);
    // The two advances together go one second past silenceNoticeAfter, plus the extra ticks. The
    // assertion also guards the dereference below.
    ASSERT_TRUE(taken().back().detail);
    EXPECT_EQ(*taken().back().detail, "nothing has arrived for 11 s");
    EXPECT_EQ(taken().back().fractionCompleted, 0.4);
    resume = true;
    // The new report may be held back until a tick, so the clock moves now and then while waiting.
    // Small steps keep the silence from growing long enough to bring the note back.
    for (int i = 0; i < 200'000 && taken().back().fractionCompleted != 0.5; ++i) {
        std::this_thread::yield();
        if (i % 1000 == 0) advanceArmed(ModelDownloadSession::monitorTick);
    }
    EXPECT_EQ(taken().back().fractionCompleted, 0.5);
    EXPECT_FALSE(taken().back().detail) << "bytes came: the note goes";
    caller.request_stop();
    EXPECT_EQ(outcome.get(), Outcome::cancelled);
}

}  // namespace
using namespace appmodel_ModelDownloadSessionTests;
}  // namespace quorlane
