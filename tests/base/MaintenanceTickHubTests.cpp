/*
 * Checks the hub that lets many subscriptions share one repeating timer. The first start asks the
 * scheduler function for a timer, each tick is passed on to the current handlers, and the last
 * stop cancels the timer, with a log line at both ends. Fixture tests use a scheduler driven by a
 * ManualClock; the later ones replace it with a blocking or empty one, or run real timers and wait
 * with a time limit. Expected log lines are compared exactly, so cadence formatting matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "base/MaintenanceTickHub.hpp"
#include "support/LogCapture.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace base_MaintenanceTickHubTests {

using namespace std::chrono_literals;
using TickHandler = MaintenanceTickHub::TickHandler;

const std::string startedLine = "shared maintenance clock started cadence=60.000000s";
const std::string stoppedLine = "shared maintenance clock stopped (no subscribers)";

// Repeating timers driven by a ManualClock, so ticks arrive only when the test advances time.
class MaintenanceTickHubTest : public ::testing::Test {
protected:
    // Built only through make_shared, because arm calls shared_from_this. The scheduled callback
    // holds a reference to the timer, so it stays alive while a callback is pending.
    struct Timer : std::enable_shared_from_this<Timer> {
        Timer(ManualClock& c, double cadence, TickHandler t)
            : clock(c), interval(MaintenanceTickHub::intervalMilliseconds(cadence)), tick(std::move(t)) {}
        // Schedules one callback, which ticks and then arms again. When a tick cancels its own
        // timer, one more callback is still scheduled; it sees the flag and returns, which ends
        // the chain.
        void arm() {
            clock.schedule(interval, [self = shared_from_this()] {
                if (self->cancelled) return;
                self->tick(self->clock.wallNow());
                self->arm();
            });
        }
        ManualClock& clock;
        std::chrono::milliseconds interval;
        TickHandler tick;
        std::atomic<bool> cancelled{false};
    };

    // Each timer is kept in the list even after it is cancelled, so tests can count how many were
    // ever created and look at old ones. Cancelling only sets the flag. The function captures the
    // fixture, so it must not be used after the fixture is gone.
    MaintenanceTickHub::SchedulerFunction scheduler() {
        return [this](double cadence, TickHandler tick) {
            auto timer = std::make_shared<Timer>(clock, cadence, std::move(tick));
            timers.push_back(timer);
            timer->arm();
            return [timer] { timer->cancelled = true; };
        };
    }

    int runningTimers() const {
        int running = 0;
        for (const auto& t : timers) running += t->cancelled ? 0 : 1;
        return running;
    }

    ManualClock clock;
    test::LogCapture logs;
    std::vector<std::shared_ptr<Timer>> timers;
    // Declared last on purpose: members are built in order and destroyed in reverse, so the clock,
    // log capture and timer list exist before the hub can use them and outlast it.
    std::shared_ptr<MaintenanceTickHub> hub = MaintenanceTickHub::create(60, scheduler());
};

TEST_F(MaintenanceTickHubTest, OneTimerServesEverySubscriptionAndStopsWithTheLast) {
    std::vector<WallTime> aTicks, bTicks;
    auto a = hub->subscription();
    auto b = hub->subscription();
    // Handing out subscriptions creates no timer; only a start does.
    EXPECT_TRUE(timers.empty());
    EXPECT_TRUE(a->start([&](WallTime d) { aTicks.push_back(d); }));
    EXPECT_TRUE(b->start([&](WallTime d) { bTicks.push_back(d); }));
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0]->interval, 60s);
    EXPECT_EQ(logs.messages("app"), std::vector<std::string>{startedLine});

    clock.advance(60s);
    EXPECT_EQ(aTicks, std::vector<WallTime>{clock.wallNow()});
    EXPECT_EQ(bTicks, std::vector<WallTime>{clock.wallNow()});

    a->stop();
    EXPECT_EQ(runningTimers(), 1);
    clock.advance(60s);
    // The timer keeps running for b, while a gets nothing after its stop.
    EXPECT_EQ(aTicks.size(), 1u);
    EXPECT_EQ(bTicks.size(), 2u);

    b->stop();
    EXPECT_EQ(runningTimers(), 0);
    EXPECT_EQ(logs.messages("app"), (std::vector<std::string>{startedLine, stoppedLine}));
    clock.advance(120s);
    EXPECT_EQ(bTicks.size(), 2u);
    // Stopping again is harmless and must not log a second "stopped" line.
    b->stop();
    EXPECT_EQ(logs.messages("app").size(), 2u);
}

TEST_F(MaintenanceTickHubTest, StartingTwiceKeepsOneEntryWithTheSecondHandler) {
    int first = 0, second = 0;
    auto s = hub->subscription();
    EXPECT_TRUE(s->start([&](WallTime) { ++first; }));
    EXPECT_TRUE(s->start([&](WallTime) { ++second; }));
    EXPECT_EQ(timers.size(), 1u);
    clock.advance(60s);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // One entry: a single stop empties the hub.
    s->stop();
    EXPECT_EQ(runningTimers(), 0);
}

TEST_F(MaintenanceTickHubTest, StopOnAnIdleSubscriptionDoesNothingAndDestructionUnregisters) {
    int ticks = 0;
    auto s = hub->subscription();
    s->stop();
    EXPECT_TRUE(timers.empty());
    EXPECT_TRUE(logs.messages("app").empty());

    ASSERT_TRUE(s->start([&](WallTime) { ++ticks; }));
    s.reset();
    EXPECT_EQ(runningTimers(), 0);
    EXPECT_EQ(logs.messages("app"), (std::vector<std::string>{startedLine, stoppedLine}));

    // A tick that arrives after the hub is gone does nothing.
    auto tick = timers[0]->tick;
    hub.reset();
    tick(clock.wallNow());
    EXPECT_EQ(ticks, 0);
}

TEST_F(MaintenanceTickHubTest, AfterARestartTheFirstTickComesOneIntervalAfterTheNewStart) {
    std::vector<WallTime> ticks;
    const auto origin = clock.wallNow();
    auto s = hub->subscription();
    ASSERT_TRUE(s->start([&](WallTime d) { ticks.push_back(d); }));
    // Times from the origin: the tick comes at 60, the stop at 90 and the new start at 100. At 159
    // there is still one tick, and at 160 the second arrives. Counting on from the old timer would
    // have put it at 120.
    clock.advance(90s);
    s->stop();
    clock.advance(10s);
    ASSERT_TRUE(s->start([&](WallTime d) { ticks.push_back(d); }));
    EXPECT_EQ(timers.size(), 2u);
    clock.advance(59s);
    EXPECT_EQ(ticks.size(), 1u);
    clock.advance(1s);
    EXPECT_EQ(ticks, (std::vector<WallTime>{origin + 60s, origin + 160s}));
}

TEST_F(MaintenanceTickHubTest, HandlersMayStopSubscriptionsDuringATick) {
    int aTicks = 0, bTicks = 0;
    auto a = hub->subscription();
    auto b = hub->subscription();
    // Handlers call stop from inside a tick, so the hub must not be holding a non-recursive lock
    // that stop needs while it delivers.
    ASSERT_TRUE(a->start([&](WallTime) {
        ++aTicks;
        b->stop();
        a->stop();
    }));
    ASSERT_TRUE(b->start([&](WallTime) { ++bTicks; }));
    clock.advance(60s);
    // b was removed while the tick was being delivered and still receives that tick.
    EXPECT_EQ(aTicks, 1);
    EXPECT_EQ(bTicks, 1);
    EXPECT_EQ(runningTimers(), 0);
    clock.advance(120s);
    EXPECT_EQ(aTicks + bTicks, 2);
    EXPECT_EQ(logs.messages("app"), (std::vector<std::string>{startedLine, stoppedLine}));
}

TEST(MaintenanceTickHub, AStopThatOvertakesRegistrationUndoesTheStart) {
    test::LogCapture logs;
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<int> schedulerCalls{0}, cancels{0};
    // The first call parks inside the scheduler until released, which holds start halfway through.
    // Later calls pass straight through; setting the promise a second time would throw.
    auto hub = MaintenanceTickHub::create(60, [&](double, TickHandler) {
        if (schedulerCalls.fetch_add(1) == 0) {
            entered.set_value();
            released.wait();
        }
        return [&] { ++cancels; };
    });
    auto s = hub->subscription();
    std::future<bool> started = std::async(std::launch::async, [&] { return s->start([](WallTime) {}); });
    entered.get_future().wait();
    // The stop has to return while start is still parked, since the release comes only after it.
    // If stop waited for start, the test would hang.
    s->stop();
    release.set_value();
    // The cancel function did not exist yet when stop ran, so start has to notice the stop, cancel
    // the new timer once and report false.
    EXPECT_FALSE(started.get());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(logs.messages("app"), (std::vector<std::string>{startedLine, stoppedLine}));

    // Back to idle: a later start works.
    EXPECT_TRUE(s->start([](WallTime) {}));
    EXPECT_EQ(schedulerCalls, 2);
}

TEST(MaintenanceTickHub, CadenceIsClampedAndGivesTheTimerInterval) {
    struct Case {
        double given, stored;
        std::int64_t intervalMs;
        std::string logged;
    };
    // Anything below 0.01 s, and NaN, is raised to 0.01. The interval is cut to whole
    // milliseconds, not rounded: 0.0159 s is 15.9 ms and gives 15.
    const Case cases[] = {
        {60, 60, 60'000, "60.000000s"},
        {1.5, 1.5, 1'500, "1.500000s"},
        {0.0159, 0.0159, 15, "0.015900s"},
        {0.004, 0.01, 10, "0.010000s"},
        {0, 0.01, 10, "0.010000s"},
        {-5, 0.01, 10, "0.010000s"},
        {std::numeric_limits<double>::quiet_NaN(), 0.01, 10, "0.010000s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        test::LogCapture logs;
        auto hub = MaintenanceTickHub::create(c.given, [](double, TickHandler) { return [] {}; });
        EXPECT_EQ(hub->cadence(), c.stored);
        EXPECT_EQ(MaintenanceTickHub::intervalMilliseconds(hub->cadence()), c.intervalMs);
        auto s = hub->subscription();
        s->start([](WallTime) {});
        EXPECT_EQ(logs.messages("app").at(0), "shared maintenance clock started cadence=" + c.logged);
    }
    // Out-of-range cadences do not overflow.
    EXPECT_GT(MaintenanceTickHub::intervalMilliseconds(std::numeric_limits<double>::infinity()), 0);
    EXPECT_GT(MaintenanceTickHub::intervalMilliseconds(1e300), 0);
}

TEST(MaintenanceTickHub, DefaultSchedulerTicksWithTheInjectedClockUntilStopped) {
    test::LogCapture logs;
    auto clock = std::make_shared<ManualClock>();
    // A null scheduler selects the default one. It ticks in real time, as the manual clock is
    // never advanced here, but the date handed to the handler comes from that clock.
    auto hub = MaintenanceTickHub::create(0.01, nullptr, clock);
    // Shared with the handler: a tick already under way when the test stops may still arrive.
    struct Ticks {
        std::promise<WallTime> first;
        std::atomic<int> count{0};
    };
    auto ticks = std::make_shared<Ticks>();
    auto future = ticks->first.get_future();
    auto s = hub->subscription();
    ASSERT_TRUE(s->start([ticks](WallTime date) {
        // A promise can be set only once, so ticks after the first are just counted.
        if (ticks->count.fetch_add(1) == 0) ticks->first.set_value(date);
    }));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), clock->wallNow());
    s->stop();
    EXPECT_EQ(logs.messages("app"), (std::vector<std::string>{"shared maintenance clock started cadence=0.010000s",
                                                               stoppedLine}));
}

TEST(MaintenanceTickHub, DispatchSchedulerRepeatsAndReleasesItsTimerWhenCancelled) {
    // Its destructor fulfils the promise, which makes the moment the tick function is dropped
    // visible to the test.
    struct Sentinel {
        std::promise<void> released;
        ~Sentinel() { released.set_value(); }
    };
    auto sentinel = std::make_shared<Sentinel>();
    // Taken before the sentinel goes away; the future still delivers the result after the promise
    // is destroyed.
    auto releasedFuture = sentinel->released.get_future();
    std::promise<void> threeTicks;
    std::atomic<int> ticks{0};
    auto cancel = MaintenanceTickHub::dispatchScheduler(0.01, [&, sentinel](WallTime) {
        // fetch_add returns the count before adding, so 2 means the third tick.
        if (ticks.fetch_add(1) == 2) threeTicks.set_value();
    });
    // Drops the test's own reference, so only the scheduler's tick function keeps the sentinel
    // alive.
    sentinel.reset();
    ASSERT_EQ(threeTicks.get_future().wait_for(10s), std::future_status::ready);
    cancel();
    // Cancelling twice is allowed.
    cancel();
    // The repeating chain ends and drops the tick function.
    EXPECT_EQ(releasedFuture.wait_for(10s), std::future_status::ready);
}

}  // namespace
using namespace base_MaintenanceTickHubTests;
}  // namespace quorlane
