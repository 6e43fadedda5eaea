#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/ComputePool.hpp"

namespace quorlane {
namespace base_ComputePoolTests {

TEST(ComputePool, EveryIndexOnceInSlicesAndPieces) {
    for (const unsigned threads : {1u, 3u}) {
        ComputePool pool(threads);
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{50}}) {
            std::vector<std::atomic<int>> sliced(count), pieces(count);
            pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) ++sliced[i];
            });
            // No two pieces run at once in the same slot, so a slot's scratch is its own.
            std::vector<std::atomic<int>> busy(threads);
            std::atomic<bool> shared{false};
            pool.forEachPiece(count, [&](std::size_t piece, std::size_t slot) {
                ASSERT_LT(slot, threads);
                if (++busy[slot] != 1) shared = true;
                ++pieces[piece];
                --busy[slot];
            });
            EXPECT_FALSE(shared);
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(sliced[i], 1) << threads << " threads, index " << i << " of " << count;
                EXPECT_EQ(pieces[i], 1) << threads << " threads, piece " << i << " of " << count;
            }
        }
    }
}

// Work handed out back to back finds the threads still awake; work after a pause finds them
// asleep and must wake them. Either way every task runs once and the call returns.
TEST(ComputePool, WorkAfterAPauseAndBackToBackRunsWhole) {
    ComputePool pool(3);
    std::atomic<int> total{0};
    for (int round = 0; round < 300; ++round) {
        if (round % 30 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pool.parallelFor(3, [&](std::size_t begin, std::size_t end) { total += static_cast<int>(end - begin); });
    }
    EXPECT_EQ(total, 900);
}

// Under a stop scope the pool hands out no piece once the stop is requested: a call cut short
// returns after the pieces already running, and once the scope ends every piece runs again.
TEST(ComputePool, AStopScopeHandsOutNoPieceAfterTheStop) {
    for (const unsigned threads : {1u, 3u}) {
        ComputePool pool(threads);
        std::stop_source stop;
        std::atomic<int> ran{0};
        {
            const ComputePool::StopScope scope(pool, stop.get_token());
            pool.forEachPiece(1000, [&](std::size_t piece, std::size_t) {
                if (piece == 0) stop.request_stop();
                ++ran;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            });
            EXPECT_LT(ran, 100) << threads << " threads";
            ran = 0;
            pool.parallelFor(10, [&](std::size_t, std::size_t) { ++ran; });
            EXPECT_EQ(ran, 0) << threads << " threads";
        }
        ran = 0;
        pool.forEachPiece(1000, [&](std::size_t, std::size_t) { ++ran; });
        EXPECT_EQ(ran, 1000) << threads << " threads";
    }
}

}  // namespace base_ComputePoolTests
}  // namespace quorlane
