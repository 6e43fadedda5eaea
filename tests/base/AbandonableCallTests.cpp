#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "base/AbandonableCall.hpp"

namespace quorlane {
namespace base_AbandonableCallTests {

using namespace std::chrono_literals;

TEST(AbandonableCall, AnswersWhatTheWorkAnswersAndWalksAwayFromWorkThatDoesNotEnd) {
    EXPECT_EQ(AbandonableCall::within(10s, [] { return 42; }), 42);

    // Work that stays (a call stuck in a stalled folder): the caller goes on without it.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto answer = AbandonableCall::within(20ms, [released, finished] {
        released.wait();
        *finished = true;
        return 1;
    });
    EXPECT_FALSE(answer);
    EXPECT_FALSE(*finished);
    release->set_value();  // the abandoned thread ends on its own, with what it owns
}

}  // namespace base_AbandonableCallTests
}  // namespace quorlane
