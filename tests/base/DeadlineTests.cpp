#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/Deadline.hpp"
#include "base/TaskGroup.hpp"
#include "base/ThreadPool.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace base_DeadlineTests {

using namespace std::chrono_literals;
using Miss = Deadline::Miss;

// Spins (yielding) until `done` holds; fails after a generous bound instead of hanging.
bool eventually(const std::function<bool()>& done) {
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > bound) {
            ADD_FAILURE() << "condition never came true";
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A latch between the test and the work: the work says it arrived, then waits until the test
// opens it or its own stop token is triggered (a well-behaved slow work). Shared with the work,
// which may outlive the test's frame.
struct Hold {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool arrived = false;
    bool open = false;
    bool sawStop = false;
    bool ended = false;

    enum class OnStop { leave, ignore };

    // Returns whether the stop was requested when the wait ended.
    bool pass(std::stop_token token, OnStop onStop = OnStop::leave) {
        std::unique_lock lock(mutex);
        arrived = true;
        changed.notify_all();
        if (onStop == OnStop::leave) changed.wait(lock, token, [&] { return open; });
        else changed.wait(lock, [&] { return open; });
        sawStop = token.stop_requested();
        return sawStop;
    }
    void end() {
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    }
    bool waitForArrival() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return arrived; });
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return ended; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool stopSeen() {
        std::lock_guard lock(mutex);
        return sawStop;
    }
};

class DeadlineTest : public ::testing::Test {
protected:
    void TearDown() override { hold->release(); }

    ManualClock clock;
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
};

TEST_F(DeadlineTest, TheWorkWinsAndTheTimerIsCancelled) {
    const auto outcome = Deadline::run(5s, [](std::stop_token) { return 7; }, {}, clock);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 7);
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.advance(10s);  // nothing fires late
}

TEST_F(DeadlineTest, TheLimitWinsWithoutWaitingAndTheWorkSeesItsStopToken) {
    auto call = std::async(std::launch::async, [&, hold = hold] {
        return Deadline::run(
            20s,
            [hold](std::stop_token token) {
                hold->pass(token);
                hold->end();
                return 1;
            },
            {}, clock);
    });
    ASSERT_TRUE(hold->waitForArrival());
    ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 1; }));
    clock.advance(20s - 1ns);
    EXPECT_EQ(call.wait_for(0s), std::future_status::timeout);
    clock.advance(1ns);
    const auto outcome = call.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Miss::timedOut);
    ASSERT_TRUE(hold->waitForEnd());  // the token's stop ended the work's wait
    EXPECT_TRUE(hold->stopSeen());
}

// A race run by a task of an owner's group: the work that lost is that group's too, so the
// owner's stop tells it to stop and returns only once it has.
TEST_F(DeadlineTest, TheLoserOfARaceInAGroupsTaskIsStoppedAndJoinedByTheGroup) {
    TaskGroup group("owner");
    std::promise<Deadline::Outcome<int>> answered;
    group.postBlocking([&, hold = hold] {
        answered.set_value(Deadline::run(
            20s,
            [hold](std::stop_token token) {
                hold->pass(token, Hold::OnStop::ignore);  // a slow loser: it ends only when released
                std::this_thread::sleep_for(50ms);
                hold->end();
                return 1;
            },
            {}, clock));
    });
    ASSERT_TRUE(hold->waitForArrival());
    ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 1; }));
    clock.advance(20s);
    auto outcome = answered.get_future();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(outcome.get().error(), Miss::timedOut);
    // The caller returned; the loser still runs in its group.
    EXPECT_TRUE(eventually([&] { return group.pendingCount() == 1; }));

    std::thread releaser([hold = hold] {
        std::this_thread::sleep_for(100ms);
        hold->release();
    });
    EXPECT_TRUE(group.stop(20s));
    {
        std::lock_guard lock(hold->mutex);
        EXPECT_TRUE(hold->ended);  // stop() waited for the loser
    }
    releaser.join();
}

// Work given to a group that stopped never runs; the race ends at once instead of at its limit.
TEST_F(DeadlineTest, ARaceWhoseGroupHasStoppedEndsWithoutItsWork) {
    TaskGroup group("owner");
    std::promise<Deadline::Outcome<int>> answered;
    std::atomic<bool> ran{false};
    group.postBlocking([&] {
        group.stop(0ms);  // the owner stops while its task is about to race
        answered.set_value(Deadline::run(
            20s,
            [&](std::stop_token) {
                ran = true;
                return 1;
            },
            {}, clock));
    });
    auto outcome = answered.get_future();
    ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(outcome.get().error(), Miss::stopped);
    EXPECT_FALSE(ran.load());
}

TEST_F(DeadlineTest, TheCallersStopWinsAndStopsTheWork) {
    std::stop_source caller;
    auto call = std::async(std::launch::async, [&, hold = hold] {
        return Deadline::run(
            60s,
            [hold](std::stop_token token) {
                hold->pass(token);
                hold->end();
                return 1;
            },
            caller.get_token(), clock);
    });
    ASSERT_TRUE(hold->waitForArrival());
    caller.request_stop();
    const auto outcome = call.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Miss::stopped);
    ASSERT_TRUE(hold->waitForEnd());
    EXPECT_TRUE(hold->stopSeen());
    EXPECT_EQ(clock.pendingCount(), 0u);  // the timer went with the call
}

TEST_F(DeadlineTest, AnAlreadyStoppedCallerNeverStartsTheWork) {
    std::stop_source caller;
    caller.request_stop();
    std::atomic<bool> started{false};
    const auto outcome = Deadline::run(
        5s,
        [&started](std::stop_token) {
            started = true;
            return 1;
        },
        caller.get_token(), clock);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Miss::stopped);
    EXPECT_EQ(clock.pendingCount(), 0u);
    EXPECT_FALSE(started.load());
}

TEST_F(DeadlineTest, TheLoserKeepsItsCapturesAliveAfterTheCallerReturned) {
    struct Engine {};
    auto engine = std::make_shared<Engine>();
    const std::weak_ptr<Engine> watched = engine;
    {
        auto call = std::async(std::launch::async, [&, hold = hold, engine = std::exchange(engine, nullptr)] {
            // The work ignores its token: only the test lets it end.
            return Deadline::run(
                1s,
                [hold, engine](std::stop_token token) {
                    hold->pass(token, Hold::OnStop::ignore);
                    return engine != nullptr;
                },
                {}, clock);
        });
        ASSERT_TRUE(hold->waitForArrival());
        ASSERT_TRUE(eventually([&] { return clock.pendingCount() == 1; }));
        clock.advance(1s);
        EXPECT_EQ(call.get().error(), Miss::timedOut);
    }
    // The caller and its thread are gone; the work still holds the engine.
    EXPECT_FALSE(watched.expired());
    hold->release();
    EXPECT_TRUE(eventually([&] { return watched.expired(); }));  // released once the work ended
}

TEST_F(DeadlineTest, AResultAfterTheDecisionIsDropped) {
    struct Answer {
        std::shared_ptr<std::atomic<bool>> destroyed;
        ~Answer() {
            if (destroyed) *destroyed = true;
        }
    };
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::stop_source caller;
    auto call = std::async(std::launch::async, [&, hold = hold] {
        return Deadline::run(
            60s,
            [hold, destroyed, returned](std::stop_token token) {
                hold->pass(token, Hold::OnStop::ignore);
                auto answer = std::make_shared<Answer>();
                answer->destroyed = destroyed;
                *returned = true;
                return answer;
            },
            caller.get_token(), clock);
    });
    ASSERT_TRUE(hold->waitForArrival());
    caller.request_stop();
    const auto outcome = call.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Miss::stopped);
    hold->release();
    // The late answer reaches no one: it is released where it was made.
    EXPECT_TRUE(eventually([&] { return returned->load() && destroyed->load(); }));
}

TEST_F(DeadlineTest, AnExceptionOfTheWorkReachesTheCallerWhenItComesFirst) {
    EXPECT_THROW((void)Deadline::run(
                     5s, [](std::stop_token) -> int { throw std::runtime_error("engine broke"); }, {}, clock),
                 std::runtime_error);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// More callers than the pool has threads wait on pool threads for deadlines whose work is pooled
// too, and no work can end before every one of them has started: this only completes when the
// pool starts threads in place of the blocked ones.
TEST_F(DeadlineTest, CallersWaitingOnPoolThreadsNeverStarveTheirWork) {
    auto& pool = ThreadPool::shared();
    const int callers = static_cast<int>(pool.threadCount()) + 4;
    struct Latch {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
    };
    auto latch = std::make_shared<Latch>();
    std::vector<std::future<Deadline::Outcome<int>>> results;
    for (int i = 0; i < callers; ++i) {
        auto promise = std::make_shared<std::promise<Deadline::Outcome<int>>>();
        results.push_back(promise->get_future());
        // Posted as short work: the caller's own wait is what must not starve the pool.
        pool.post([promise, latch, callers, i, &clock = clock] {
            promise->set_value(Deadline::run(
                1h,
                [latch, callers, i](std::stop_token) {
                    std::unique_lock lock(latch->mutex);
                    ++latch->started;
                    latch->changed.notify_all();
                    latch->changed.wait_for(lock, 20s, [&] { return latch->started >= callers; });
                    return i;
                },
                {}, clock));
        });
    }
    for (int i = 0; i < callers; ++i) {
        ASSERT_EQ(results[i].wait_for(30s), std::future_status::ready) << "caller " << i;
        const auto outcome = results[i].get();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, i);
    }
    std::lock_guard lock(latch->mutex);
    EXPECT_EQ(latch->started, callers);
}

}  // namespace
using namespace base_DeadlineTests;
}  // namespace quorlane
