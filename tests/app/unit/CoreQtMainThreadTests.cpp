// The Qt main-thread executor: work from other threads runs in order in the event loop while a
// receiver is attached; before and after, posts are dropped, also while they race the detach.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "../AppTestApplication.hpp"
#include "app/core/QtMainThread.hpp"
#include "base/Request.hpp"

namespace quorlane {
namespace app_unit_CoreQtMainThreadTests {

// Delivers the queued calls of this thread at once, for every receiver, without entering an event
// loop. Other posted event types stay in the queue, so a test decides exactly when posted work may
// run.
void runQueuedWork() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

TEST(QtMainThread, WorkRunsInOrderWhileAttachedAndIsDroppedOtherwise) {
    test::qtApplication();
    QtMainThread mainThread;
    std::vector<int> ran;
    mainThread.post([&] { ran.push_back(0); });  // nothing attached yet
    EXPECT_FALSE(mainThread.isCurrent());

    mainThread.attach();
    EXPECT_TRUE(mainThread.isCurrent());
    // The thread is joined before the queue is drained, so both posts are already waiting and the
    // order 1, 2 comes from the queue, not from timing.
    std::thread([&] {
        EXPECT_FALSE(mainThread.isCurrent());
        mainThread.post([&] { ran.push_back(1); });
        mainThread.post([&] { ran.push_back(2); });
    }).join();
    runQueuedWork();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // Work still queued at the detach is destroyed there, without running.
    auto captured = std::make_shared<int>(0);
    // After the reset below, the posted closure holds the only strong reference. An expired watch
    // therefore proves that the detach destroyed the closure, not merely that it was skipped.
    const std::weak_ptr<int> watch = captured;
    mainThread.post([&ran, captured] { ran.push_back(3); });
    captured.reset();
    mainThread.detach();
    EXPECT_TRUE(watch.expired());
    mainThread.post([&] { ran.push_back(4); });
    runQueuedWork();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_FALSE(mainThread.isCurrent());
}

TEST(QtMainThread, AThreadWaitingOnWorkTheDetachDropsGetsTheNeutralAnswer) {
    test::qtApplication();
    QtMainThread mainThread;
    mainThread.attach();
    // The work would answer 1 and the fallback is -1, so the result tells which happened. The
    // promise is fulfilled after the post, and is held by reference, so it must outlive the
    // asynchronous task.
    const auto ask = [&mainThread](std::promise<void>& posted) {
        return std::async(std::launch::async, [&mainThread, &posted] {
            return awaitAnswer<int>(
                [&](std::function<void(int)> answer) {
                    mainThread.post([answer] { answer(1); });
                    posted.set_value();
                },
                -1, {});
        });
    };
    std::promise<void> queued;
    auto waiting = ask(queued);
    // Waits until the work is queued but runs no events, so the detach is certain to find it still
    // pending.
    queued.get_future().wait();
    mainThread.detach();  // the queued work goes unrun
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);

    std::promise<void> late;
    EXPECT_EQ(ask(late).get(), -1);  // posted after the detach
}

TEST(QtMainThread, PostsRacingTheDetachAreEitherRunOrDropped) {
    test::qtApplication();
    QtMainThread mainThread;
    mainThread.attach();
    std::atomic<int> ran{0};
    // Holds the four posters back until all have been created, so that their posts overlap the
    // draining and the detach.
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 5000; ++i) mainThread.post([&] { ++ran; });
        });
    go = true;
    for (int round = 0; round < 20; ++round) runQueuedWork();
    mainThread.detach();
    for (auto& poster : posters) poster.join();
    runQueuedWork();
    // With the posters joined and the queue drained, the count can no longer move. It may be
    // anything from 0 to 20000, depending on how many posts came before the detach; the second
    // drain shows that none was left behind.
    const int settled = ran;
    EXPECT_LE(settled, 4 * 5000);
    runQueuedWork();
    EXPECT_EQ(ran, settled);
}

}  // namespace
using namespace app_unit_CoreQtMainThreadTests;
}  // namespace quorlane
