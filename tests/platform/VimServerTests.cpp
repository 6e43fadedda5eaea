#include <gtest/gtest.h>

#include <string>

#include "platform/insertion/VimServer.hpp"

namespace quorlane {
namespace platform_VimServerTests {

using namespace std::string_literals;

TEST(VimServer, ReadsTheServersOnTheRootWindow) {
    const auto entries = VimServer::registryEntries("a00007 GVIM\0" "c00012 GVIM1\0" "junk\0" "zz NAME\0" "0 ZERO\0"s);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].window, 0xa00007u);
    EXPECT_EQ(entries[0].name, "GVIM");
    EXPECT_EQ(entries[1].window, 0xc00012u);
    EXPECT_EQ(entries[1].name, "GVIM1");
    EXPECT_TRUE(VimServer::registryEntries("").empty());
}

// As gvim 9 reads a request and answers it (found on the desktop).
TEST(VimServer, AsksAnExpressionAndReadsItsReply) {
    EXPECT_EQ(VimServer::expressionRequest("QX", "mode()", 0x1a00001, 7),
              "\0c\0-n QX\0-E utf-8\0-s mode()\0-r 1a00001 7\0"s);
    struct Case {
        std::string replies;
        std::uint32_t serial;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"\0r\0-E utf-8\0-s 7\0-r i\0"s, 7, "i"},
        {"\0r\0-E utf-8\0-s 6\0-r n\0\0r\0-E utf-8\0-s 7\0-r c\0"s, 7, "c"},  // an older reply first
        {"\0r\0-E utf-8\0-s 6\0-r n\0"s, 7, std::nullopt},                      // not ours
        {"\0r\0-E utf-8\0-s 7\0-r E449: Invalid expression received\0-c 1\0"s, 7, std::nullopt},
        {"", 7, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(VimServer::expressionResult(c.replies, c.serial), c.result);
}

// Only where keys go in as text do the paste keys go: Ctrl+R is "redo" in Normal mode.
TEST(VimServer, OnlyInsertReplaceAndTheCommandLineTakeKeysAsText) {
    for (const char* mode : {"i", "ic", "ix", "R", "Rc", "Rv", "Rvx", "c", "cr"}) EXPECT_TRUE(VimServer::modeInsertsText(mode)) << mode;
    for (const char* mode : {"", "n", "niI", "no", "v", "V", "\x16", "s", "cv", "ce", "r", "rm", "r?", "!", "t", "nt"})
        EXPECT_FALSE(VimServer::modeInsertsText(mode)) << mode;
}

}  // namespace platform_VimServerTests
}  // namespace quorlane
