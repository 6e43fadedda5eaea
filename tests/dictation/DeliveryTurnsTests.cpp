#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <utility>

#include "FakeSpeechEngine.hpp"
#include "dictation/DeliveryTurns.hpp"

namespace quorlane {
namespace dictation_DeliveryTurnsTests {

// Later takes may end before earlier ones (nothing heard, a failed transcription, a dropped
// task): the next delivery still waits for every earlier turn, and goes the moment the last ends.
TEST(DeliveryTurns, ATurnComesWhenEveryEarlierOneHasEndedWhicheverWayAndInWhateverOrder) {
    DeliveryTurns turns;
    auto first = turns.take();
    auto second = turns.take();
    auto third = turns.take();
    auto fourth = turns.take();
    EXPECT_TRUE(first.await({}));  // nobody ahead
    auto fourthsTurn = std::async(std::launch::async, [&] { return fourth.await({}); });
    ASSERT_TRUE(test::eventually([&] { return turns.waiting() == 1; }));
    third.end();
    { const auto dropped = std::move(second); }
    EXPECT_EQ(turns.waiting(), 1u);
    first.end();
    EXPECT_TRUE(fourthsTurn.get());
    EXPECT_EQ(turns.waiting(), 0u);
}

// A stop ends the wait without the turn; the turn itself still keeps its place.
TEST(DeliveryTurns, AStopEndsTheWaitAtOnce) {
    DeliveryTurns turns;
    auto first = turns.take();
    auto second = turns.take();
    std::stop_source quit;
    auto secondsTurn = std::async(std::launch::async, [&] { return second.await(quit.get_token()); });
    ASSERT_TRUE(test::eventually([&] { return turns.waiting() == 1; }));
    quit.request_stop();
    EXPECT_FALSE(secondsTurn.get());
    EXPECT_EQ(turns.waiting(), 0u);
    auto third = turns.take();
    first.end();
    second.end();
    EXPECT_TRUE(third.await(quit.get_token()));
}

}  // namespace dictation_DeliveryTurnsTests
}  // namespace quorlane
