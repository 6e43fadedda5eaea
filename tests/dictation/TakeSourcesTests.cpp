#include <gtest/gtest.h>

#include <optional>

#include "dictation/TakeSources.hpp"

namespace quorlane {
namespace dictation_TakeSourcesTests {

TakeSources::Source spokenIn(std::uint64_t window) { return {std::int32_t{4100}, SpokenWindow{window, "tab"}}; }

// A take's source is answered once, to its own take, whatever was pressed since; presses whose
// takes never asked are forgotten only behind the newest ones kept.
TEST(TakeSources, EachTakeClaimsItsOwnSourceOnceAndOnlyStalePressesAreForgotten) {
    TakeSources sources;
    sources.record(1, spokenIn(10));
    sources.record(2, spokenIn(20));
    sources.record(3, spokenIn(30));
    EXPECT_TRUE(sources.pressedSince(2));
    EXPECT_FALSE(sources.pressedSince(3));
    EXPECT_EQ(sources.claim(2), spokenIn(20));
    EXPECT_EQ(sources.claim(2), std::nullopt);
    EXPECT_EQ(sources.claim(3), spokenIn(30));
    EXPECT_EQ(sources.claim(99), std::nullopt);

    for (std::uint64_t take = 4; take < 4 + TakeSources::kept; ++take) sources.record(take, spokenIn(take));
    EXPECT_EQ(sources.claim(1), std::nullopt);  // the oldest, pushed out by the newer presses
    EXPECT_EQ(sources.claim(4), spokenIn(4));
    EXPECT_EQ(sources.claim(3 + TakeSources::kept), spokenIn(3 + TakeSources::kept));
}

}  // namespace dictation_TakeSourcesTests
}  // namespace quorlane
