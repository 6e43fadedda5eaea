/*
 * Checks that identifiers survive the trip through text and JSON, that malformed input is refused,
 * and that random ones carry the right version and variant digits.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "base/Json.hpp"
#include "base/UUID.hpp"

namespace quorlane {
namespace base_UUIDTests {

TEST(UUID, ParsesEitherCaseAndPrintsUpperCase) {
    auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::parse(id->uuidString()), id);
    EXPECT_EQ(decodeJson<UUID>(id->toJson()), *id);
    // The G and underscore entries have the correct length of 36, so only a check of each
    // character rejects them.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8_C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
    EXPECT_FALSE(decodeJson<UUID>(nlohmann::json(42)));
}

TEST(UUID, RandomIdentifiersAreVersion4AndDistinct) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 64; ++i) {
        const auto id = UUID::random();
        const auto text = id.uuidString();
        // Index 14 opens the third group (8 + 1 + 4 + 1); index 19 opens the fourth, whose top
        // bits 10 allow only 8, 9, A or B.
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
using namespace base_UUIDTests;
}  // namespace quorlane
