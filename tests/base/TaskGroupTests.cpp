#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/Request.hpp"
#include "base/TaskGroup.hpp"
#include "base/ThreadPool.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace base_TaskGroupTests {

using namespace std::chrono_literals;

// A one-way gate that work waits at; bounded so that a broken test fails instead of hanging.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void wait() {
        std::unique_lock lock(mutex);
        ++waiting;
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

TEST(TaskGroup, StopCancelsItsTasksAndReturnsOnceTheyHaveReturned) {
    ThreadPool pool(2);
    TaskGroup group("test", pool);
    auto started = std::make_shared<Gate>();
    auto returned = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3; ++i) {
        group.postBlocking([started, returned](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            started->wait();  // the gate is open: counts the task as started
            wake.wait_for(lock, stop, 20s, [] { return false; });
            std::this_thread::sleep_for(20ms);  // still busy a little after the request
            ++*returned;
        }, "waits for stop");
    }
    started->release();
    ASSERT_TRUE(started->waitForWaiters(3));
    EXPECT_EQ(group.pendingCount(), 3u);

    EXPECT_TRUE(group.stop(20s));
    EXPECT_EQ(returned->load(), 3);  // none was left running when stop() returned
    EXPECT_EQ(group.pendingCount(), 0u);
}

TEST(TaskGroup, ATaskPastTheLimitIsNamedAndLeftToFinish) {
    test::LogCapture log;
    ThreadPool pool(1);
    auto gate = std::make_shared<Gate>();
    {
        TaskGroup group("indexer", pool);
        group.postBlocking([gate] { gate->wait(); }, "deaf task");  // ignores the stop
        ASSERT_TRUE(gate->waitForWaiters(1));

        EXPECT_FALSE(group.stop(30ms));
        EXPECT_EQ(group.pendingTasks(), std::vector<std::string>{"deaf task"});
        const auto warnings = log.messages("base.tasks");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("indexer"), std::string::npos);
        EXPECT_NE(warnings[0].find("deaf task"), std::string::npos);
    }
    // The group is gone; the task finishes afterwards without touching freed memory.
    gate->release();
}

TEST(TaskGroup, QueuedWorkRunsStoppedAndWorkAfterTheStopIsDestroyedUnrun) {
    ThreadPool pool(1);
    TaskGroup group("test", pool);
    // The pool's one thread is busy, so the group's short work stays queued.
    auto gate = std::make_shared<Gate>();
    pool.post([gate] { gate->wait(); });
    ASSERT_TRUE(gate->waitForWaiters(1));

    auto answers = std::make_shared<std::vector<int>>();
    std::optional<bool> ranStopped;
    group.post([&ranStopped](std::stop_token stop) { ranStopped = stop.stop_requested(); }, "queued clean-up");
    auto stopping = std::async(std::launch::async, [&group] { return group.stop(20s); });
    // The stop must be under way before the queued work may run (a loaded machine can start the
    // stopping thread late).
    for (int i = 0; i < 2000 && !group.stopRequested(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(group.stopRequested());
    EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);  // it waits for the queued work
    gate->release();
    EXPECT_TRUE(stopping.get());
    EXPECT_EQ(ranStopped, std::optional<bool>(true));

    group.post([request = std::make_shared<Request<int>>([answers](int value) { answers->push_back(value); }, -2)] {});
    EXPECT_EQ(*answers, std::vector<int>{-2});  // the neutral answer, given at once

    // Reopened (its owner started again), it runs work under a fresh token.
    group.reopen();
    std::promise<bool> fresh;
    group.post([&fresh](std::stop_token stop) { fresh.set_value(stop.stop_requested()); });
    auto freshStop = fresh.get_future();
    ASSERT_EQ(freshStop.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(freshStop.get());
    EXPECT_TRUE(group.stop(20s));
}

TEST(TaskGroup, ATaskThatEndsItsOwnGroupDoesNotWaitForItself) {
    // The owner's last reference goes inside its own task: its destructor stops the group there.
    struct Owner {
        TaskGroup tasks{"owner", ThreadPool::shared()};
    };
    auto owner = std::make_shared<Owner>();
    std::promise<bool> stoppedAtOnce;
    auto* group = &owner->tasks;
    group->postBlocking([&stoppedAtOnce, group] { stoppedAtOnce.set_value(group->stop(20s)); });
    auto answer = stoppedAtOnce.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(answer.get());

    std::promise<void> destroyed;
    owner->tasks.stop(20s);  // already stopped: nothing left but this check
    auto last = std::make_shared<Owner>();
    last->tasks.postBlocking([&destroyed, keep = std::move(last)]() mutable {
        keep.reset();  // ~TaskGroup runs here, inside the group's own task
        destroyed.set_value();
    });
    EXPECT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace base_TaskGroupTests
}  // namespace quorlane
