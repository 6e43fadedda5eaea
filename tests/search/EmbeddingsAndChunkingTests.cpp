/*
 * Checks the path from window text to a similarity score: the strategies split text, the chunk
 * creator turns the pieces into an ordered set of chunks tagged by kind, and the embedding views
 * of those kinds are compared with a query vector. Vectors are written by hand here, so each
 * expected score can be worked out from a known cosine. The helpers near the middle supply default
 * arguments for the creator and flatten its result, so that whole chunk lists can be compared,
 * order included.
 */
#include <gtest/gtest.h>

#include "WindowSearchFixtures.hpp"
#include "base/Json.hpp"
#include "search/ChunkCreator.hpp"
#include "search/WindowEmbeddings.hpp"

namespace quorlane {
namespace search_EmbeddingsAndChunkingTests {

using Kind = EmbeddingView::Kind;

// A unit vector whose cosine with {1, 0} is `cosine`.
std::vector<float> withCosine(double cosine) {
    // The second component makes the squares add up to one: a cosine of 0.8 gives {0.8, 0.6}. The
    // argument must lie between -1 and 1, since beyond that the square root is not a number.
    return {static_cast<float>(cosine), static_cast<float>(std::sqrt(1 - cosine * cosine))};
}

TEST(WindowEmbeddings, BestSimilarityWeighsKindsAndCaps) {
    const std::vector<float> query{1, 0};
    struct Case {
        Kind kind;
        double cosine;
        double expected;
    };
    // The tab row shows a factor of 1.1 (0.8 becomes 0.88), while the description and sentence
    // rows come back unchanged. The title row stops at the upper limit of 1.0, and the negative
    // cosine is raised to 0.
    for (auto c : {Case{Kind::title, 0.9, 1.0}, Case{Kind::tab, 0.8, 0.88}, Case{Kind::description, 0.8, 0.8},
                   Case{Kind::sentence, 0.5, 0.5}, Case{Kind::fullText, -0.7, 0.0}}) {
        WindowEmbeddings embeddings({EmbeddingView{c.kind, withCosine(c.cosine)}});
        EXPECT_NEAR(embeddings.bestSimilarity(query), c.expected, 1e-6) << enumName(c.kind);
    }
    // The result is the largest weighted score, not a sum or an average: the tab view wins with
    // 0.8 * 1.1 = 0.88 although it is neither first nor last in the list.
    WindowEmbeddings mixed({EmbeddingView{Kind::sentence, withCosine(0.3)}, EmbeddingView{Kind::tab, withCosine(0.8)},
                            EmbeddingView{Kind::paragraph, withCosine(0.7)}});
    EXPECT_NEAR(mixed.bestSimilarity(query), 0.88, 1e-6);
}

TEST(WindowEmbeddings, UncomparableVectorsGiveZero) {
    // Each case below must yield exactly 0 instead of an error or a NaN: a query of another
    // length, an empty query, a query of the right length but zero norm, and a set with no views
    // at all.
    WindowEmbeddings embeddings({EmbeddingView{Kind::title, {1, 0, 0}}});
    EXPECT_EQ(embeddings.bestSimilarity(std::vector<float>{1, 0}), 0);
    EXPECT_EQ(embeddings.bestSimilarity(std::vector<float>{}), 0);
    EXPECT_EQ(embeddings.bestSimilarity(std::vector<float>{0, 0, 0}), 0);
    EXPECT_EQ(WindowEmbeddings::empty().bestSimilarity(std::vector<float>{1}), 0);
}

TEST(WindowEmbeddings, ConstructorDropsEmptyVectorsButDecodingKeepsThem) {
    // Only the tab view has a vector with elements, so it moves to index 0. Positions in the
    // constructor argument therefore need not match positions in views.
    WindowEmbeddings embeddings({EmbeddingView{Kind::title, {}}, EmbeddingView{Kind::tab, {1}},
                                 EmbeddingView{Kind::sentence, {}}});
    ASSERT_EQ(embeddings.count(), 1u);
    EXPECT_EQ(embeddings.views[0].kind, Kind::tab);

    // The title view with an empty vector survives decoding, so the count is 2 here where the
    // constructor would have kept one. This lets a decoded value equal its own encoding read back.
    const auto json = nlohmann::json::parse(R"({"views":[{"kind":"title","vector":[]},{"kind":"tab","vector":[0.5]}]})");
    auto decoded = WindowEmbeddings::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->count(), 2u);
    EXPECT_EQ(WindowEmbeddings::fromJson(decoded->toJson()), decoded);
    // One bad view rejects the whole document: an unknown kind, a view without its vector, and
    // finally an object without the views key.
    EXPECT_FALSE(WindowEmbeddings::fromJson(nlohmann::json::parse(R"({"views":[{"kind":"heading","vector":[]}]})")));
    EXPECT_FALSE(WindowEmbeddings::fromJson(nlohmann::json::parse(R"({"views":[{"kind":"tab"}]})")));
    EXPECT_FALSE(WindowEmbeddings::fromJson(nlohmann::json::object()));
}

TEST(ChunkStrategy, ParagraphsSplitAtBlankLines) {
    ParagraphStrategy paragraphs;
    EXPECT_EQ(paragraphs.split("one line"), (std::vector<std::string>{"one line"}));
    EXPECT_EQ(paragraphs.split(" a \n\n b "), (std::vector<std::string>{"a", "b"}));
    // Three line feeds are one separator plus a leftover that trimming removes from "b". Four are
    // two separators with nothing between them, which leaves an empty piece in the result.
    EXPECT_EQ(paragraphs.split("a\n\n\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(paragraphs.split("a\n\n\n\nb"), (std::vector<std::string>{"a", "", "b"}));
}

TEST(ChunkStrategy, SentencesCloseAfterTerminators) {
    SentenceStrategy sentences;
    EXPECT_TRUE(sentences.split("").empty());
    EXPECT_EQ(sentences.split("Hello world. Second sentence here."),
              (std::vector<std::string>{"Hello world.", "Second sentence here."}));
    // The ellipsis character does not close a sentence, but "?" and "!" each do, so "?!" leaves
    // the "!" as a piece of its own. A line feed also closes a piece and is trimmed away.
    EXPECT_EQ(sentences.split("Wait… really?! ok\nnext"),
              (std::vector<std::string>{"Wait… really?", "!", "ok", "next"}));
    // CR LF is one character and ends nothing; the full stop of a number does.
    EXPECT_EQ(sentences.split("a\r\nb 3.5"), (std::vector<std::string>{"a\r\nb 3.", "5"}));
    // The blanks after the last stop are trimmed to an empty final piece, unlike the empty input
    // above, which gives no pieces. Code that uses the strategy directly has to expect empty
    // strings.
    EXPECT_EQ(sentences.split("..  "), (std::vector<std::string>{".", ".", ""}));
}

// Fixes the application name to "Notes" and defaults the window title, so a test passes just the
// parts it is about. The title chunk is present in every result, which is why counts in these
// tests start at one.
ChunkSet chunks(const std::string& vurText, std::optional<std::string> title = "Inbox",
                std::optional<std::string> description = std::nullopt, const std::vector<TabInfo>& tabs = {}) {
    return ChunkCreator::makeDefault().chunks("Notes", title, vurText, description, tabs);
}

// Keeps the order of the set, because the expected lists also pin which kind comes first.
std::vector<std::pair<Kind, std::string>> pairs(const ChunkSet& set) {
    std::vector<std::pair<Kind, std::string>> out;
    for (const auto& c : set) out.emplace_back(c.kind, c.text);
    return out;
}

TEST(ChunkCreator, TitleChunkForms) {
    // An absent title gives the bare application name, whereas an empty one still adds the dash,
    // with the blank after it removed.
    EXPECT_EQ(pairs(chunks("", std::nullopt)), (std::vector<std::pair<Kind, std::string>>{{Kind::title, "Notes"}}));
    EXPECT_EQ(pairs(chunks("", "")), (std::vector<std::pair<Kind, std::string>>{{Kind::title, "Notes \u2014"}}));
    EXPECT_EQ(pairs(chunks("", "Inbox")), (std::vector<std::pair<Kind, std::string>>{{Kind::title, "Notes \u2014 Inbox"}}));
}

TEST(ChunkCreator, ShortTextGivesOnlyTheTitle) {
    EXPECT_EQ(pairs(chunks("  word  ")), (std::vector<std::pair<Kind, std::string>>{{Kind::title, "Notes \u2014 Inbox"}}));
}

TEST(ChunkCreator, DuplicatesAreDroppedFirstWins) {
    // The text is a single paragraph, so its paragraph chunk would repeat the full text and is
    // dropped. "Hello world." has exactly twelve characters and is just long enough to be kept.
    EXPECT_EQ(pairs(chunks("Hello world. Second sentence here.")),
              (std::vector<std::pair<Kind, std::string>>{{Kind::title, "Notes \u2014 Inbox"},
                                                         {Kind::fullText, "Hello world. Second sentence here."},
                                                         {Kind::sentence, "Hello world."},
                                                         {Kind::sentence, "Second sentence here."}}));
    // A paragraph that is one sentence keeps its paragraph chunk; a description repeated in a
    // tab title differing in case and accents keeps only the description.
    const auto set = chunks("First paragraph here.\n\nSecond paragraph too.", "Inbox", "Café menu",
                            {test::tab(1, 0, "CAFE MENU"), test::tab(1, 1, "café menu ")});
    // The description has nine characters and is still kept, so the twelve-character minimum does
    // not apply to it as it does to pieces of the text.
    EXPECT_EQ(pairs(set), (std::vector<std::pair<Kind, std::string>>{
                              {Kind::title, "Notes \u2014 Inbox"},
                              {Kind::description, "Café menu"},
                              {Kind::fullText, "First paragraph here.\n\nSecond paragraph too."},
                              {Kind::paragraph, "First paragraph here."},
                              {Kind::paragraph, "Second paragraph too."}}));
}

TEST(ChunkCreator, CapsCountOnlyAcceptedPieces) {
    // Eleven useful sentences interleaved with short ones: ten are taken, the short ones do not
    // count, the eleventh is never offered.
    std::string text;
    // Each round adds one sentence above the minimum length and one of nine characters below it.
    // If the short ones used up places, only five useful sentences would get through.
    for (int i = 0; i < 11; ++i) text += "Sentence number " + std::to_string(i) + " here. Tiny one. ";
    const auto set = chunks(text);
    int sentences = 0;
    for (const auto& c : set)
        if (c.kind == Kind::sentence) {
            ++sentences;
            EXPECT_NE(c.text, "Tiny one.");
            EXPECT_NE(c.text, "Sentence number 10 here.");
        }
    EXPECT_EQ(sentences, 10);

    std::vector<TabInfo> tabs;
    for (int i = 0; i < 13; ++i) tabs.push_back(test::tab(1, i, "Tab " + std::to_string(i)));
    // The blank title goes in among the first twelve tabs. Were it counted against the limit,
    // eleven chunks would remain; without a limit there would be thirteen.
    tabs.insert(tabs.begin() + 2, test::tab(1, 99, "  "));
    int tabChunks = 0;
    for (const auto& c : chunks("", "Inbox", std::nullopt, tabs)) tabChunks += c.kind == Kind::tab ? 1 : 0;
    EXPECT_EQ(tabChunks, 12);
}

TEST(ChunkCreator, MinimumCountsCharactersNotBytes) {
    // Twelve characters, more than twelve bytes.
    const auto set = chunks("Ünïcödé wörd");
    // The two chunks are the title and the full text, as the paragraph and the sentence repeat the
    // latter. The shorter text below has eleven characters but at least sixteen bytes in UTF-8, so
    // a byte count would wrongly accept it.
    ASSERT_EQ(set.count(), 2u);
    EXPECT_EQ(set.chunks[1].kind, Kind::fullText);
    EXPECT_EQ(chunks("Ünïcödé wör").count(), 1u);
}

TEST(WindowEmbeddings, ViewsChangedAfterConstructionAreComparedAsTheyAreNow) {
    const std::vector<float> query{0, 0.6f, 0, 0.8f, 0, 0, 0, 0};
    // The query has unit length (0.36 + 0.64 = 1), so the first view scores its second component,
    // 0.6, and the second view scores 0.
    WindowEmbeddings embeddings({{Kind::sentence, {0, 1, 0, 0, 0, 0, 0, 0}}, {Kind::sentence, {0, 0, 0, 0, 0, 0, 1, 0}}});
    EXPECT_NEAR(embeddings.bestSimilarity(query), 0.6, 1e-6);
    // Preparing the query beforehand must not change the score.
    EXPECT_NEAR(embeddings.bestSimilarity(WindowEmbeddings::PreparedQuery(query)), 0.6, 1e-6);
    // The new view picks out the 0.8 component. Anything computed at construction and reused
    // unchecked would still answer 0.6 here.
    embeddings.views.push_back({Kind::sentence, {0, 0, 0, 1, 0, 0, 0, 0}});
    EXPECT_NEAR(embeddings.bestSimilarity(query), 0.8, 1e-6);
    EXPECT_EQ(embeddings, WindowEmbeddings(embeddings.views)) << "equal by their views";
    const auto decoded = WindowEmbeddings::fromJson(embeddings.toJson());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_NEAR(decoded->bestSimilarity(query), 0.8, 1e-6);
}

}  // namespace
using namespace search_EmbeddingsAndChunkingTests;
}  // namespace quorlane
