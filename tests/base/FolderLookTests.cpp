#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/FolderLook.hpp"
#include "support/ManualClock.hpp"

namespace quorlane {
namespace base_FolderLookTests {

using namespace std::chrono_literals;

// A folder that does not answer until the test lets it: the look says it arrived, then waits.
// Shared with the look, which outlives the call that left it behind.
struct StalledFolder {
    std::mutex mutex;
    std::condition_variable changed;
    bool arrived = false;
    bool answers = false;

    int look() {
        std::unique_lock lock(mutex);
        arrived = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answers; });
        return 7;
    }
    bool waitForArrival() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return arrived; });
    }
    void answer() {
        std::lock_guard lock(mutex);
        answers = true;
        changed.notify_all();
    }
};

// A look past its limit leaves the caller with "unknown"; until that look comes back, the next
// ones answer "unknown" at once without touching the folder; then they look again.
TEST(FolderLook, ALookPastItsLimitIsLeftBehindAndTheFolderCountsAsNotAnsweringUntilItComesBack) {
    auto clock = std::make_shared<ManualClock>();
    const FolderLook look("models folder", 250ms, clock);
    EXPECT_EQ(look.run([](std::stop_token) { return 3; }), 3);
    EXPECT_TRUE(look.answering());

    auto folder = std::make_shared<StalledFolder>();
    auto first = std::async(std::launch::async, [look, folder] { return look.run([folder](std::stop_token) { return folder->look(); }); });
    ASSERT_TRUE(folder->waitForArrival());
    clock->advance(250ms);
    EXPECT_EQ(first.get(), std::nullopt) << "unknown, never a guess";
    EXPECT_FALSE(look.answering());

    bool touched = false;
    const FolderLook copy = look;
    EXPECT_EQ(copy.run([&touched](std::stop_token) {
        touched = true;
        return 1;
    }),
              std::nullopt);
    EXPECT_FALSE(touched) << "no second thread is left in the folder";

    folder->answer();
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (!look.answering() && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(look.answering());
    EXPECT_EQ(look.run([](std::stop_token) { return 5; }), 5);
}

}  // namespace base_FolderLookTests
}  // namespace quorlane
