#include <gtest/gtest.h>

#include <set>

#include "kit/support/UUID.hpp"

namespace quorlane {
namespace {

TEST(UUID, TextForm) {
    auto parsed = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::parse(parsed->uuidString()), parsed);
    for (const char* text : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
                             " e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "e621e1f8-c36c-495a-93fc-0c247a3e6e5g",
                             "e621e1f8-c36c-495a-93fc0-c247a3e6e5f"})
        EXPECT_FALSE(UUID::parse(text)) << text;
}

TEST(UUID, RandomIdsAreVersion4AndDistinct) {
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        const auto id = UUID::random();
        const auto text = id.uuidString();
        EXPECT_EQ(text[14], '4');
        EXPECT_TRUE(text[19] == '8' || text[19] == '9' || text[19] == 'A' || text[19] == 'B') << text;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace quorlane
