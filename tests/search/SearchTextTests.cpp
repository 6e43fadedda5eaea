/*
 * Checks the text rules that search builds on: folding of case and accents, splitting into tokens,
 * and counting characters as a reader sees them. The token stream, which folds and splits in one
 * pass, is compared with doing both steps separately.
 */
#include <gtest/gtest.h>

#include "search/SearchText.hpp"

namespace quorlane {
namespace search_SearchTextTests {

std::string joined(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) out += (out.empty() ? "" : " ") + t;
    return out;
}

TEST(SearchText, FoldIgnoresCaseAndDiacriticsWithoutLocale) {
    EXPECT_EQ(SearchText::fold("Café"), SearchText::fold("CAFE"));
    EXPECT_EQ(SearchText::fold("Café"), "cafe");
    // Folding can change the length of a text, here from six letters to seven, so positions in the
    // folded text do not carry over to the original.
    EXPECT_EQ(SearchText::fold("Straße"), "strasse");
    EXPECT_EQ(SearchText::fold("ISTANBUL"), "istanbul");
    EXPECT_EQ(SearchText::fold("Mail-App 42"), "mail-app 42");
}

// The fast paths must give exactly what the general rule gives.
TEST(SearchText, TokenStreamAgreesWithTokensOfTheFold) {
    const char* texts[] = {"",          "   ",          "Mail-App  Inbox!", "a",        "--a--b--",
                           "Café crème", "x\r\ny",      "tab\there",        "ÉCOLE 3.5", "\u0301lone mark",
                           "日本語 text", "emoji 👍🏽 ok", "don't",           "\x01\x7f z"};
    for (const char* text : texts) {
        std::string stream;
        SearchText::appendFoldedTokenStream(text, stream);
        EXPECT_EQ(stream, joined(SearchText::tokens(SearchText::fold(text)))) << text;
        std::string appended = "start";
        SearchText::appendFoldedTokenStream(text, appended);
        const auto tokens = joined(SearchText::tokens(SearchText::fold(text)));
        // Appending to existing text puts one space in between, but a text without tokens must add
        // nothing, not even that space.
        EXPECT_EQ(appended, tokens.empty() ? "start" : "start " + tokens) << text;
    }
}

TEST(SearchText, CharactersAndLengths) {
    // A letter with its combining accent is one character, as are a CR LF pair and an emoji with a
    // skin tone.
    EXPECT_EQ(SearchText::length("e\u0301te\u0301"), 3u);
    EXPECT_EQ(SearchText::length("a\r\nb"), 3u);
    EXPECT_EQ(SearchText::length("👍🏽"), 1u);
    std::vector<std::string> characters;
    SearchText::forEachCharacter("a\r\né", [&](std::string_view c) { characters.emplace_back(c); });
    EXPECT_EQ(characters, (std::vector<std::string>{"a", "\r\n", "é"}));
    EXPECT_TRUE(SearchText::isWordCharacter("é"));
    EXPECT_TRUE(SearchText::isWordCharacter("½"));
    EXPECT_FALSE(SearchText::isWordCharacter("_"));
    EXPECT_FALSE(SearchText::isWordCharacter("\u2014"));
    // No-break and em spaces count as white space too.
    EXPECT_EQ(SearchText::trim("\u00A0 x \n"), "x");
    EXPECT_EQ(SearchText::words(" a\u2003b\nc "), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
using namespace search_SearchTextTests;
}  // namespace quorlane
