/*
 * Checks how one loaded value is shared between callers: the first acquire starts the loader,
 * callers that arrive meanwhile wait for the same result, and each successful one gets a counted
 * lease. The fixture's loaders count their runs in `loads`, and the progress handlers count
 * callers in `joined`, which the waiting loader reads to know when it may end. Eviction is driven
 * by a manual clock, so hours of idle time pass without sleeping. The tests cover sharing,
 * failure, stopping, eviction and a lease that outlives its owner.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <stop_token>
#include <thread>

#include "models/SharedAsyncResourceOwner.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace models_SharedAsyncResourceOwnerTests {

using namespace std::chrono_literals;
using Owner = SharedAsyncResourceOwner<std::string, int, std::string>;
using Handler = Owner::ProgressHandler;

// Collects the progress values one caller sees. The loader reports from one thread.
struct ProgressLog {
    // Has no lock of its own: the loader's thread alone appends, and a test reads the values only
    // after the caller's future has returned.
    std::vector<int> values;
    Handler handler(std::atomic<int>& joined) {
        return [this, &joined](const int& value) {
            // Counts this caller once, on its first value. The test before the push_back matters:
            // afterwards the vector is never empty and `joined` would stay at zero.
            if (values.empty()) ++joined;
            values.push_back(value);
        };
    }
};

class SharedAsyncResourceOwnerTest : public ::testing::Test {
protected:
    // A loader that keeps reporting progress until `expectedWaiters` callers have seen some, so
    // every caller has joined the load before it ends. Progress ends with 1000.
    Owner::Loader loaderAwaitingWaiters(int expectedWaiters, std::expected<std::string, std::string> outcome) {
        // The outcome is copied into the loader, so a second load gives the same answer. The
        // fixture is captured by pointer and has to outlive the load.
        return [this, expectedWaiters, outcome](Handler report) {
            ++loads;
            // Ends only when enough callers have registered through a ProgressLog handler. A
            // caller that passes no handler does not raise `joined`, so counting on one would
            // leave this loop spinning.
            for (int value = 0; joined < expectedWaiters; ++value) {
                report(value);
                std::this_thread::yield();
            }
            report(1000);
            return outcome;
        };
    }

    // Numbers its results by load, so "model-1" or "model-2" tells a test whether it holds the
    // first value or a reloaded one.
    Owner::Loader simpleLoader() {
        return [this](Handler) -> std::expected<std::string, std::string> {
            ++loads;
            return "model-" + std::to_string(loads.load());
        };
    }

    // Time moves only when a test advances this clock, so idle limits are met to the exact second
    // or millisecond.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::atomic<int> loads{0};
    // Atomic because the handlers raise it during a load while tests may set it from their own
    // thread.
    std::atomic<int> joined{0};
};

TEST_F(SharedAsyncResourceOwnerTest, ConcurrentCallersShareOneLoadAndSeeProgressFromWhenTheyJoined) {
    auto owner = Owner::create(loaderAwaitingWaiters(3, "model"), clock);
    ProgressLog logs[3];
    std::vector<std::future<Owner::Lease*>> callers;
    // Sized before the threads start, so each one writes its own element and nothing reallocates
    // under it. Keeping the leases here also holds the borrow count at 3 until the checks below.
    std::vector<std::shared_ptr<Owner::Lease>> leases(3);
    for (int i = 0; i < 3; ++i) {
        callers.push_back(std::async(std::launch::async, [&, i] {
            auto lease = owner->acquire(logs[i].handler(joined));
            // A failed acquire becomes null, which the ASSERT_NE on the future's result reports.
            leases[i] = lease.value_or(nullptr);
            return leases[i].get();
        }));
    }
    for (auto& caller : callers) ASSERT_NE(caller.get(), nullptr);

    EXPECT_EQ(loads, 1);
    EXPECT_EQ(owner->activeBorrowCount(), 3);
    EXPECT_TRUE(owner->isLoaded());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(leases[i]->value(), "model");
        const auto& values = logs[i].values;
        ASSERT_GE(values.size(), 2u);
        EXPECT_EQ(values.back(), 1000);
        // Once joined, a caller misses no value.
        for (std::size_t k = 1; k + 1 < values.size(); ++k) EXPECT_EQ(values[k], values[k - 1] + 1);
    }
}

TEST_F(SharedAsyncResourceOwnerTest, ALoadedResourceIsLeasedAtOnceWithoutProgress) {
    auto owner = Owner::create(simpleLoader(), clock);
    auto first = owner->acquire();
    ASSERT_TRUE(first.has_value());
    int progressCalls = 0;
    auto second = owner->acquire([&](const int&) { ++progressCalls; });
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)->value(), "model-1");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(progressCalls, 0);
    EXPECT_EQ(owner->activeBorrowCount(), 2);
}

TEST_F(SharedAsyncResourceOwnerTest, ALoaderFailureReachesEveryWaiterAndTheNextAcquireLoadsAgain) {
    auto owner = Owner::create(loaderAwaitingWaiters(2, std::unexpected(std::string("disk full"))), clock);
    ProgressLog logs[2];
    auto a = std::async(std::launch::async, [&] { return owner->acquire(logs[0].handler(joined)); });
    auto b = std::async(std::launch::async, [&] { return owner->acquire(logs[1].handler(joined)); });
    for (auto* caller : {&a, &b}) {
        auto result = caller->get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(std::get<std::string>(result.error()), "disk full");
    }
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(owner->isLoaded());
    EXPECT_EQ(owner->activeBorrowCount(), 0);

    // The loader's loop must end before its first pass: this acquire has no handler that could
    // raise the count, so a value below 2 would hang the test.
    joined = 2;
    EXPECT_FALSE(owner->acquire().has_value());
    EXPECT_EQ(loads, 2);
}

TEST_F(SharedAsyncResourceOwnerTest, AStoppedCallerStopsWaitingWhileTheSharedLoadGoesOn) {
    // Setting `entered` a second time would throw, so this loader can run only once. `finish`
    // keeps it running until the test lets go.
    std::promise<void> entered, finish;
    auto finishNow = finish.get_future().share();
    auto owner = Owner::create(
        [&](Handler) -> std::expected<std::string, std::string> {
            ++loads;
            entered.set_value();
            finishNow.wait();
            return "model";
        },
        clock);

    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return owner->acquire({}, stop.get_token()); });
    // Without this wait the stop could arrive before the load began, and the test would no longer
    // show a caller leaving in the middle of one.
    entered.get_future().wait();
    stop.request_stop();
    // Answered while the loader is still running.
    auto result = stopped.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<SharedResourceCancelled>(result.error()));

    finish.set_value();
    auto lease = owner->acquire();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(owner->activeBorrowCount(), 1);

    // A stopped caller gets no lease from a loaded owner either.
    EXPECT_FALSE(owner->acquire({}, stop.get_token()).has_value());
    EXPECT_EQ(owner->activeBorrowCount(), 1);
}

TEST_F(SharedAsyncResourceOwnerTest, EvictionWaitsForEveryLeaseAndTheIdleTime) {
    const auto policy = ModelLifecyclePolicy::defaultValue();
    auto owner = Owner::create(simpleLoader(), clock);
    auto a = owner->acquire().value();
    auto b = owner->acquire().value();
    // Even a year of idle time does not evict while two leases are out.
    EXPECT_FALSE(owner->evictIfIdle(policy, clock->wallNow() + std::chrono::hours(24 * 365)));

    a->release();
    // A second release, and then the destruction of the lease, must not lower the count again: it
    // goes from 2 to 1, not below.
    a->release();
    a.reset();
    EXPECT_EQ(owner->activeBorrowCount(), 1);
    EXPECT_FALSE(owner->evictIfIdle(policy, clock->wallNow() + std::chrono::hours(24)));

    // Separates the last release from the load and from the first release, so the 300 seconds
    // below can only be met when counted from the last one.
    clock->advance(42s);
    const auto releasedAt = clock->wallNow();
    b.reset();
    EXPECT_EQ(owner->activeBorrowCount(), 0);
    EXPECT_FALSE(owner->evictIfIdle(policy, releasedAt + 299s));
    EXPECT_TRUE(owner->evictIfIdle(policy, releasedAt + 300s));
    EXPECT_FALSE(owner->isLoaded());
    // Nothing is loaded any more, so there is nothing to evict, however long the wait.
    EXPECT_FALSE(owner->evictIfIdle(policy, releasedAt + 600s));

    EXPECT_EQ(owner->acquire().value()->value(), "model-2");
}

TEST_F(SharedAsyncResourceOwnerTest, IdleTimeBoundaries) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double idleUnloadAfter;
        std::chrono::milliseconds elapsed;
        bool evicts;
    };
    // The limit is inclusive: 299,999 ms is too early for 300 s, and 300,000 ms is enough. With a
    // limit of 0 the moment of release already counts, but a time 1 ms before it does not. A NaN
    // limit never evicts.
    const Case cases[] = {
        {300, 299'999ms, false}, {300, 300'000ms, true}, {300, 301'000ms, true},
        {0, 0ms, true},          {0, -1ms, false},       {nan, 1'000'000ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.idleUnloadAfter << " after " << c.elapsed.count() << "ms");
        auto owner = Owner::create(simpleLoader(), clock);
        // The clock is not advanced after this release, so `elapsed` is exactly the idle time that
        // evictIfIdle sees.
        owner->acquire().value()->release();
        const ModelLifecyclePolicy policy{c.idleUnloadAfter, 30};
        EXPECT_EQ(owner->evictIfIdle(policy, clock->wallNow() + c.elapsed), c.evicts);
        EXPECT_EQ(owner->isLoaded(), !c.evicts);
    }
}

TEST_F(SharedAsyncResourceOwnerTest, ALeaseOutlivesItsOwner) {
    auto owner = Owner::create(simpleLoader(), clock);
    auto lease = owner->acquire().value();
    // The lease keeps the value alive by itself, and releasing it must still work when there is no
    // owner left to count it.
    owner.reset();
    EXPECT_EQ(lease->value(), "model-1");
    lease->release();
}

}  // namespace
using namespace models_SharedAsyncResourceOwnerTests;
}  // namespace quorlane
