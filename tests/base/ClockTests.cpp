#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/Scheduler.hpp"
#include "base/SerialQueue.hpp"
#include "support/ManualClock.hpp"
#include "support/TestMainThread.hpp"

namespace quorlane {
namespace base_ClockTests {

using namespace std::chrono_literals;

TEST(ManualClock, RunsDueWorkInOrderWhenAdvanced) {
    ManualClock clock;
    std::vector<int> ran;
    // The later item is scheduled first, so the expected order proves sorting by due time, not by
    // insertion.
    clock.schedule(2s, [&] { ran.push_back(2); });
    clock.schedule(1s, [&] { ran.push_back(1); });
    auto cancelled = clock.schedule(1500ms, [&] { ran.push_back(99); });
    cancelled.cancel();
    const auto start = clock.now();
    clock.advance(1s);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // Moves from 1s to 6s, past the item due at 2s. The cancelled item, due at 1.5s, would have
    // put 99 between 1 and 2.
    clock.advance(5s);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(clock.now() - start, 6s);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ManualClock, WorkScheduledByWorkRunsWhenItFallsInsideTheWindow) {
    ManualClock clock;
    int ticks = 0;
    std::function<void()> tick = [&] {
        ++ticks;
        clock.schedule(1s, tick);
    };
    clock.schedule(1s, tick);
    // Ticks run at 1s, 2s and 3s, so work due exactly at the end of the window runs too. The clock
    // has to stand at each item's due time while it runs, or the next tick would land beyond the
    // window. The tick for 4s stays pending.
    clock.advance(3s);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(clock.pendingCount(), 1u);
}

TEST(ManualClock, SuspendMovesBootTimeAndWallTimeButNotMonotonicTime) {
    ManualClock clock;
    const auto mono = clock.now();
    const auto boot = clock.sinceBoot();
    const auto wall = clock.wallNow();
    clock.suspend(10min);
    EXPECT_EQ(clock.now(), mono);
    EXPECT_EQ(clock.sinceBoot() - boot, 10min);
    EXPECT_EQ(clock.wallNow() - wall, 10min);
}

TEST(AsioScheduler, RunsAndCancels) {
    auto scheduler = Scheduler::system();
    std::promise<void> ran;
    scheduler->schedule(1ms, [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    std::atomic<bool> cancelledRan{false};
    auto handle = scheduler->schedule(50ms, [&] { cancelledRan = true; });
    handle.cancel();
    std::promise<void> later;
    // A marker due after the cancelled item's 50ms: once it has run, a cancellation that had
    // failed should have shown.
    scheduler->schedule(100ms, [&] { later.set_value(); });
    later.get_future().wait_for(5s);
    EXPECT_FALSE(cancelledRan);
}

TEST(SerialQueue, RunsItemsOneAtATimeInOrder) {
    SerialQueue queue("com.kezo.quorlane.test");
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 100; ++i) {
        // i is copied because the loop moves on before the item runs. The vector has no lock; the
        // queue's one-at-a-time rule is what protects it.
        queue.post([&, i] {
            if (running.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            running.fetch_sub(1);
        });
    }
    bool onQueue = false;
    // Also a barrier: items run in order, so all 100 have ended when this returns and the vector
    // can be read here.
    queue.sync([&] { onQueue = queue.isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(TestMainThread, RunsWorkOnlyWhenDrained) {
    TestMainThread main;
    int ran = 0;
    main.post([&] {
        ++ran;
        main.post([&] { ++ran; });
    });
    EXPECT_EQ(ran, 0);
    // Two, because draining also runs the item that the first one posts.
    EXPECT_EQ(main.drain(), 2u);
    EXPECT_EQ(ran, 2);
    std::jthread other([&] { main.post([&] { ran = 10; }); });
    other.join();
    EXPECT_EQ(main.drainWaiting(1000), 1u);
    EXPECT_EQ(ran, 10);
    EXPECT_TRUE(main.isCurrent());
}

}  // namespace
using namespace base_ClockTests;
}  // namespace quorlane
