/*
 * Checks that a pool adds threads while its work blocks and drops back to its own size afterwards.
 * Most of the tests post work from the test thread, hold it at a gate or inside a blocking region,
 * and compare the thread count before and after it is let go. Arrival at the gate is awaited
 * before the count is read, since posted work starts at no fixed moment. The return to the normal
 * count is polled for, because spare threads end on their own time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "base/ThreadPool.hpp"

namespace quorlane {
namespace base_ThreadPoolTests {

using namespace std::chrono_literals;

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

// A one-way gate that work on the pool waits at; bounded so that a broken test fails.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void wait() {
        std::unique_lock lock(mutex);
        // Counts arrivals and is not lowered on leaving, so one gate serves one round of waiters.
        ++waiting;
        // Both sides share this condition variable: an arrival wakes waitForWaiters, while release
        // wakes the held work. Each predicate ignores the other's signal.
        changed.notify_all();
        changed.wait_for(lock, 20s, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool waitForWaiters(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return waiting >= count; });
    }
};

TEST(ThreadPool, BlockingWorkLeavesThePoolsThreadsToShortWork) {
    auto gate = std::make_shared<Gate>();
    {
        ThreadPool pool(1);
        EXPECT_EQ(pool.threadCount(), 1u);
        pool.postBlocking([gate] { gate->wait(); });
        ASSERT_TRUE(gate->waitForWaiters(1));
        EXPECT_EQ(pool.threadCount(), 2u);  // one in place of the blocked thread

        std::promise<void> ran;
        pool.post([&ran] { ran.set_value(); });
        EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);

        gate->release();
        EXPECT_TRUE(eventually([&] { return pool.threadCount() == 1; }));  // the spare thread ends
    }
}

TEST(ThreadPool, AWaitForPooledWorkInsideARegionCannotStarveIt) {
    ThreadPool pool(1);
    std::promise<bool> outer;
    pool.post([&pool, &outer] {
        // Short work that waits for other pooled work: fine inside a region, a deadlock without.
        std::promise<void> inner;
        pool.post([&inner] { inner.set_value(); });
        ThreadPool::BlockingRegion blocking;
        outer.set_value(inner.get_future().wait_for(20s) == std::future_status::ready);
    });
    auto answer = outer.get_future();
    // Longer than the 20s inside the work, so a starved inner task shows up as a false answer
    // rather than as a missing one.
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_TRUE(eventually([&] { return pool.threadCount() == 1; }));
}

TEST(ThreadPool, RegionsNestAndRepeatWithoutLosingCount) {
    ThreadPool pool(2);
    std::promise<void> done;
    pool.post([&done] {
        {
            ThreadPool::BlockingRegion outer;
            ThreadPool::BlockingRegion inner;
        }
        ThreadPool::BlockingRegion again;  // a second region in the same work
        // Set while the last region is still open, so the count may not have settled when the test
        // thread wakes.
        done.set_value();
    });
    done.get_future().wait();
    EXPECT_TRUE(eventually([&] { return pool.threadCount() == 2; }));

    // Blocking still gets a thread in its place afterwards.
    auto gate = std::make_shared<Gate>();
    pool.postBlocking([gate] { gate->wait(); });
    pool.postBlocking([gate] { gate->wait(); });
    ASSERT_TRUE(gate->waitForWaiters(2));
    // Two threads held at the gate plus two in their place.
    EXPECT_EQ(pool.threadCount(), 4u);
    gate->release();
    EXPECT_TRUE(eventually([&] { return pool.threadCount() == 2; }));
}

TEST(ThreadPool, ARegionOffThePoolChangesNothing) {
    ThreadPool pool(1);
    {
        ThreadPool::BlockingRegion blocking;
        EXPECT_EQ(pool.threadCount(), 1u);
    }
    EXPECT_EQ(pool.threadCount(), 1u);
}

}  // namespace
using namespace base_ThreadPoolTests;
}  // namespace quorlane
