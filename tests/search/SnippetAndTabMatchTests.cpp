/*
 * Checks the short excerpts shown with a hit, the highlighting of a whole text, and the choice of
 * the browser tab that fits a query best. Excerpts are built around an anchor word and split into
 * runs of matching and other words; make joins those runs into one string. All of them compare
 * whole folded words, so case and accents do not matter and "gmail" does not match "mail".
 */
#include <gtest/gtest.h>

#include "WindowSearchFixtures.hpp"
#include "base/Json.hpp"
#include "search/WindowSearchSnippet.hpp"
#include "search/WindowSearchTabMatch.hpp"

namespace quorlane {
namespace search_SnippetAndTabMatchTests {

using Segment = WindowSearchSnippet::Segment;
using Segments = std::vector<Segment>;
const std::string ellipsis = "\u2026";

TEST(WindowSearchSnippet, WorkedExample) {
    // The excerpt grows from "gamma", first to the left: "beta gamma" takes 10 of the 11
    // characters, and "delta" or "alpha" would make it 16. The ellipses mark cut-off text and are
    // not counted.
    const auto segments = WindowSearchSnippet::segments("gamma", "alpha beta gamma delta epsilon", 11);
    EXPECT_EQ(segments, (Segments{{ellipsis, false}, {"beta", false}, {"gamma", true}, {ellipsis, false}}));
    EXPECT_EQ(WindowSearchSnippet::make("gamma", "alpha beta gamma delta epsilon", 11), "… beta gamma …");
}

TEST(WindowSearchSnippet, ExcerptEdges) {
    struct Case {
        const char* query;
        const char* text;
        int maxLength;
        const char* made;
    };
    // The limit is inclusive: "two three four" is exactly 14 characters and fits. The anchor is
    // kept whatever the limit, so the result can be longer than maxLength.
    const Case cases[] = {
        {"x", " \n\t ", 100, ""},
        {"nothing", "one two three four", 9, "one two …"},          // no match: starts at the first word
        {"four", "one two three four", 14, "… two three four"},      // last word: grows left only
        {"three", "one two three four", 0, "… three …"},             // the anchor alone
        {"Verylongword", "a Verylongword b", 3, "… Verylongword …"},  // anchor kept even when too long
        {"two", "one two three", 100, "one two three"},
        {"", "one two three", 3, "one …"},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowSearchSnippet::make(c.query, c.text, c.maxLength), c.made) << c.text;
}

TEST(WindowSearchSnippet, RunsOfEqualMatchState) {
    // Excerpts work on words separated by white space, so the comma stays attached to its matching
    // word. Neighbours with the same state are merged, as "Mail inbox" shows below.
    EXPECT_EQ(WindowSearchSnippet::segments("mail inbox", "mail, the inbox", 100),
              (Segments{{"mail,", true}, {"the", false}, {"inbox", true}}));
    EXPECT_EQ(WindowSearchSnippet::segments("mail inbox", "Mail inbox now", 100),
              (Segments{{"Mail inbox", true}, {"now", false}}));
    EXPECT_EQ(WindowSearchSnippet::segments("mail", "gmail mail", 100), (Segments{{"gmail", false}, {"mail", true}}));
    // Lengths count characters: "é" four times is four, not eight.
    EXPECT_EQ(WindowSearchSnippet::make("éééé", "éééé aaa", 8), "éééé aaa");
}

// Unlike an excerpt, the full highlight keeps punctuation and white space in segments of their
// own, so joining the segments gives back the original text, line breaks included.
TEST(WindowSearchSnippet, FullHighlightKeepsTheText) {
    EXPECT_EQ(WindowSearchSnippet::fullHighlight("mail", "Open the Mail app"),
              (Segments{{"Open the ", false}, {"Mail", true}, {" app", false}}));
    EXPECT_EQ(WindowSearchSnippet::fullHighlight("mail", "mail, Mail!"),
              (Segments{{"mail", true}, {", ", false}, {"Mail", true}, {"!", false}}));
    EXPECT_EQ(WindowSearchSnippet::fullHighlight("", "keep\nthis"), (Segments{{"keep\nthis", false}}));
    EXPECT_TRUE(WindowSearchSnippet::fullHighlight("mail", "").empty());
    const std::string text = "Café\r\nCAFE — notes";
    std::string joined;
    const auto segments = WindowSearchSnippet::fullHighlight("cafe", text);
    for (const auto& s : segments) joined += s.text;
    EXPECT_EQ(joined, text);
    EXPECT_EQ(segments, (Segments{{"Café", true}, {"\r\n", false}, {"CAFE", true}, {" — notes", false}}));
}

TEST(WindowSearchSnippet, SegmentJson) {
    const Segment s{"mail", true};
    EXPECT_EQ(Segment::fromJson(s.toJson()), s);
    // The match flag is required; text alone is refused.
    EXPECT_FALSE(Segment::fromJson(nlohmann::json{{"text", "x"}}));
}

TEST(WindowSearchTabMatch, BestTab) {
    using test::tab;
    EXPECT_FALSE(WindowSearchTabMatch::bestTab("mail", {}));
    EXPECT_FALSE(WindowSearchTabMatch::bestTab("...", {tab(1, 0, "Mail")}));
    // A tab that shares no word with the query is never a fallback, so the result is empty.
    EXPECT_FALSE(WindowSearchTabMatch::bestTab("mail", {tab(1, 0, "Gmail"), tab(1, 1, "")}));

    const std::vector<TabInfo> tabs{tab(1, 3, "Mail inbox"), tab(1, 1, "Mail drafts"), tab(1, 2, "Calendar", true)};
    EXPECT_EQ(WindowSearchTabMatch::bestTab("mail", tabs)->index, 1) << "equal shares: the smaller index";
    // "Mail inbox" holds both query words and "Mail drafts" only one, so the share outranks the
    // smaller index that decided the previous line.
    EXPECT_EQ(WindowSearchTabMatch::bestTab("mail inbox", tabs)->index, 3) << "larger share wins";
    EXPECT_EQ(WindowSearchTabMatch::bestTab("CALENDAR", tabs)->index, 2);

    // Share and index are both equal here, which leaves the position in the list to decide.
    const std::vector<TabInfo> sameIndex{tab(1, 0, "Mail one"), tab(2, 0, "Mail two")};
    EXPECT_EQ(WindowSearchTabMatch::bestTab("mail", sameIndex)->title, "Mail one") << "then the first in the list";
}

}  // namespace
using namespace search_SnippetAndTabMatchTests;
}  // namespace quorlane
