#include <gtest/gtest.h>

#include "kit/config/SettingsText.hpp"

namespace quorlane {
namespace {

using namespace settings_text;

TEST(SettingsText, TrimsWhitespaceAndNewlines) {
    const std::pair<std::string, std::string> cases[] = {
        {"  btw \n", "btw"},
        {"\t\r\v\f\u0085\u00A0\u2028\u2029\u3000a b\u2003", "a b"},
        {"\u200Bword\u200B", "\u200Bword\u200B"},  // a zero-width space is not white space here
        {" \n ", ""},
        {"", ""},
        {"\xff x \xfe", "\xff x \xfe"},  // bytes that are not UTF-8 are kept, never trimmed
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(trimmedWhitespaceAndNewlines(text), trimmed) << text;
    EXPECT_TRUE(isBlank("\u00A0\n"));
    EXPECT_FALSE(isBlank("."));
}

TEST(SettingsText, CountsUserPerceivedCharacters) {
    const std::string accented = "e\u0301";           // two code points
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one emoji sequence
    EXPECT_EQ(graphemeClusterCount(accented + family + "a\r\n", 100), 4u);
    EXPECT_EQ(graphemeClusterCount(std::string(500, 'x'), 10), 11u);  // stops past the limit
    EXPECT_EQ(graphemeClusterCount("", 10), 0u);
    EXPECT_EQ(prefixOfGraphemeClusters(accented + family + "abc", 2), accented + family);
    EXPECT_EQ(prefixOfGraphemeClusters("abc", 5), "abc");
    EXPECT_EQ(prefixOfGraphemeClusters("abc", 0), "");
}

TEST(SettingsText, CaseMappingAndFolding) {
    EXPECT_EQ(lowerCasedLocaleIndependent("ÉCOLE Istanbul"), "école istanbul");
    EXPECT_EQ(upperCasedLocaleIndependent("balanced"), "BALANCED");
    EXPECT_EQ(foldedCaseAndDiacritics("Café Notes"), foldedCaseAndDiacritics("cafe notes"));
    EXPECT_EQ(foldedCaseAndDiacritics("Straße"), foldedCaseAndDiacritics("STRASSE"));
    EXPECT_NE(foldedCaseAndDiacritics("Notes"), foldedCaseAndDiacritics("Note"));
}

}  // namespace
}  // namespace quorlane
