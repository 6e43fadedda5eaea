/*
 * Tests concurrentMap(), which applies a transform to each input on a limited number of threads
 * and returns the results in input order. Overlap is observed with a gauge, or forced by
 * transforms that wait for each other. Those waits inside transforms have a time limit and turn
 * into a wrong result when it passes, so a lack of concurrency shows up as a failed comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/ConcurrentMap.hpp"
#include "base/Scheduler.hpp"

namespace quorlane {
namespace base_ConcurrentMapTests {

using namespace std::chrono_literals;

// Counts transforms running at once.
struct RunningGauge {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    // Raises the peak without a lock. A failed exchange reloads the current peak into seen, so the
    // loop ends once the peak is at least this thread's count. With now = 3 and a peak another
    // thread has just raised to 4, nothing is written and the peak never falls.
    void enter() {
        const int now = ++running;
        int seen = peak;
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --running; }
};

// Lets `parties` threads meet; answers false when they do not all arrive in time.
class Rendezvous {
public:
    explicit Rendezvous(int parties) : waiting_(parties) {}
    // The last to arrive brings the count to 0 and wakes the others; its own wait ends at once
    // because the condition already holds. The count never goes back up, so an object serves for
    // one meeting only.
    bool arriveAndWait() {
        std::unique_lock lock(mutex_);
        if (--waiting_ == 0) met_.notify_all();
        return met_.wait_for(lock, 10s, [&] { return waiting_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable met_;
    int waiting_;
};

std::vector<int> iota(int count) {
    std::vector<int> values(count);
    for (int i = 0; i < count; ++i) values[i] = i;
    return values;
}

TEST(ConcurrentMap, AnEmptyInputAnswersEmptyWithoutCallingTheTransform) {
    int calls = 0;
    auto results = concurrentMap(std::vector<int>{}, 4, [&](int v) {
        ++calls;
        return v;
    });
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(calls, 0);
}

TEST(ConcurrentMap, KeepsInputOrderAndNeverExceedsTheWidth) {
    struct Case {
        int count, maxConcurrency, width;
    };
    // A limit below 1 counts as 1, and the width never exceeds the number of inputs: one input
    // with a limit of 8 gives 1.
    for (const auto& c : {Case{10, -3, 1}, Case{10, 0, 1}, Case{10, 1, 1}, Case{5, 2, 2}, Case{10, 3, 3},
                          Case{1, 8, 1}}) {
        SCOPED_TRACE(testing::Message() << c.count << " inputs, maxConcurrency " << c.maxConcurrency);
        RunningGauge gauge;
        auto results = concurrentMap(iota(c.count), c.maxConcurrency, [&](int v) {
            gauge.enter();
            // Keeps each transform running for a while, so that transforms beyond the width would
            // have a chance to overlap and be counted.
            for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
            gauge.leave();
            return std::to_string(v * 10);
        });
        std::vector<std::string> expected;
        for (int v : iota(c.count)) expected.push_back(std::to_string(v * 10));
        EXPECT_EQ(results, expected);
        // Only an upper bound: how many really overlap depends on thread scheduling, so reaching
        // the full width can't be demanded here.
        EXPECT_LE(gauge.peak, c.width);
        EXPECT_GE(gauge.peak, 1);
    }
}

TEST(ConcurrentMap, AWidthBeyondTheInputRunsEveryElementAtOnce) {
    Rendezvous allRunning(4);
    // Each transform waits for the other three. With fewer than four running at once, the wait
    // would time out and put -1 into the results.
    auto results = concurrentMap(iota(4), 100, [&](int v) { return allRunning.arriveAndWait() ? v : -1; });
    EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ConcurrentMap, ResultsKeepInputOrderWhenTransformsFinishInReverse) {
    std::promise<void> finished[3];
    std::shared_future<void> after[3];
    for (int i = 0; i < 3; ++i) after[i] = finished[i].get_future().share();
    std::mutex mutex;
    std::vector<int> completion;
    auto results = concurrentMap(iota(3), 3, [&](int v) {
        // Each element waits for the one after it.
        if (v < 2 && after[v + 1].wait_for(10s) != std::future_status::ready) return -1;
        {
            std::lock_guard lock(mutex);
            completion.push_back(v);
        }
        // Must follow the push above. Signalled earlier, the element before this one could record
        // itself first and the order 2, 1, 0 would no longer be certain.
        finished[v].set_value();
        return v * v;
    });
    EXPECT_EQ(completion, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(results, (std::vector<int>{0, 1, 4}));
}

TEST(ConcurrentMap, FinishesWhenCalledFromEveryThreadOfABusyPool) {
    // More callers than pool threads, all on the pool: helpers queue behind the callers and only
    // the callers themselves can make progress.
    constexpr int callers = 64;
    std::latch done(callers);
    std::atomic<int> wrong{0};
    for (int caller = 0; caller < callers; ++caller) {
        Scheduler::system()->schedule(0ns, [&, caller] {
            auto results = concurrentMap(iota(8), 4, [caller](int v) { return v + caller; });
            for (int i = 0; i < 8; ++i)
                if (results[i] != i + caller) ++wrong;
            done.count_down();
        });
    }
    // A latch has no timed wait, so another thread waits and its future supplies the limit. The
    // future of std::async also blocks in its destructor until that wait ends, which keeps the
    // locals alive for callers still running.
    auto waited = std::async(std::launch::async, [&] { done.wait(); });
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(wrong, 0);
}

TEST(ConcurrentMap, AThrowingTransformIsRethrownAfterTheOthersFinish) {
    std::atomic<int> finished{0};
    EXPECT_THROW(concurrentMap(iota(6), 3,
                               [&](int v) {
                                   if (v == 2) throw std::runtime_error("bad element");
                                   ++finished;
                                   return v;
                               }),
                 std::runtime_error);
    // Element 2 throws and the other five still run. The count is already complete when the
    // exception arrives, so it is rethrown only after they have ended.
    EXPECT_EQ(finished, 5);
}

}  // namespace
using namespace base_ConcurrentMapTests;
}  // namespace quorlane
