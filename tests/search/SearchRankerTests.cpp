/*
 * Checks how indexed windows are scored and ordered for a query, and when the top hit is clear
 * enough to be picked without asking. A score is the sum of four weighted signals: semantic
 * similarity, exact phrase, share of query words, and recency. Most tests go through scoreOf,
 * which ranks a single entry and returns its breakdown, so a signal can be checked on its own. The
 * last test compares entries that carry texts folded by the index with plain ones, which must
 * score the same.
 */
#include <gtest/gtest.h>

#include "WindowSearchFixtures.hpp"
#include "base/Json.hpp"
#include "search/FoldedEntryText.hpp"
#include "search/SearchRanker.hpp"
#include "search/WindowIndex.hpp"

namespace quorlane {
namespace search_SearchRankerTests {

using test::at;
using test::entry;
using test::window;

const SearchRanker runtimeRanker(SearchRanker::runtimeWeights, SearchRanker::runtimeRecencyHalfLife);
// Stands for a query without an embedding. It lives at namespace scope, so the span used as a
// default argument in scoreOf always points to a live vector.
const std::vector<float> noEmbedding;

// Passing no limit and a single entry means the result must have one element; at(0) would throw if
// the ranker dropped low scores.
SearchRanker::ScoreBreakdown scoreOf(const WindowIndexEntry& e, std::string_view query, WallTime now = at(0),
                                     std::span<const float> embedding = noEmbedding) {
    return runtimeRanker.rankDetailed(query, embedding, {e}, now, std::nullopt).at(0).breakdown;
}

TEST(SearchRanker, WorkedExampleScore) {
    // Title holds the phrase, text holds every word, best view 0.6, seen ten minutes ago.
    auto e = entry(window(1, "Mail", "Quarterly Report draft"), "the quarterly report is due");
    e.embeddings = WindowEmbeddings({EmbeddingView{EmbeddingView::Kind::description, {0.6f, 0.8f}}});
    const std::vector<float> query{1, 0};
    // The query vector (1, 0) against (0.6, 0.8) gives a cosine of 0.6. Both words are found, so
    // lexical gets its full 0.5, and 600 s is one half-life, which halves the recency weight of
    // 0.25. The sum is 0.6 + 0.6 + 0.5 + 0.125 = 1.825.
    const auto b = scoreOf(e, "quarterly report", at(600), query);
    // The vector holds floats, and 0.6f is not exactly 0.6, hence the tolerance here and on the
    // sum.
    EXPECT_NEAR(b.semantic, 0.6, 1e-6);
    EXPECT_DOUBLE_EQ(b.exact, 0.6);
    EXPECT_DOUBLE_EQ(b.lexical, 0.5);
    EXPECT_DOUBLE_EQ(b.recency, 0.125);
    EXPECT_NEAR(b.fused, 1.825, 1e-6);
    // The ceiling is the sum of the weights: 1 + 0.6 + 0.5 + 0.25. The auto-pick cases below use
    // the same 2.35 as their maximum.
    EXPECT_DOUBLE_EQ(runtimeRanker.maxPossibleScore(), 2.35);
}

TEST(SearchRanker, Tokens) {
    EXPECT_EQ(SearchRanker::tokens("mail-app  inbox"), (std::vector<std::string>{"mail", "app", "inbox"}));
    EXPECT_TRUE(SearchRanker::tokens("-- ... !!").empty());
    // Apostrophe, underscore and full stop all split words. Repeats are kept here, so callers that
    // need distinct words must remove them themselves.
    EXPECT_EQ(SearchRanker::tokens("don't a_b 3.5"), (std::vector<std::string>{"don", "t", "a", "b", "3", "5"}));
    EXPECT_EQ(SearchRanker::tokens("straße ½ ٣٤ x"), (std::vector<std::string>{"straße", "½", "٣٤", "x"}));
    EXPECT_EQ(SearchRanker::tokens("a a"), (std::vector<std::string>{"a", "a"}));
}

// A phrase found in the title earns the full 0.6; one found only in the rest of the texts earns 85
// % of it, 0.51. The better of the two counts, so "menu" in both places gives 0.6 and not 1.11. A
// query without any word scores 0 even when the title is identical to it.
TEST(SearchRanker, ExactSignal) {
    struct Case {
        const char* query;
        std::optional<std::string> title;
        const char* text;
        double exact;
    };
    const Case cases[] = {
        {"book", "Notebook", "", 0.6},              // crosses word edges
        {"mail app", "Mail-App Inbox", "", 0.6},     // token streams
        {"CAFÉ", "cafe menu", "", 0.6},              // folded
        {"menu", "Other", "today's menu", 0.6 * 0.85},
        {"menu", std::nullopt, "menu", 0.6 * 0.85},  // no title: haystack only
        {"menu", "menu", "menu", 0.6},               // never added up
        {"!!!", "!!!", "!!!", 0},
        {"absent words", "Title", "text", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(scoreOf(entry(window(1, "App", c.title), c.text), c.query).exact, c.exact) << c.query;
}

// The signal is the weight 0.5 times the share of distinct query words found as whole tokens. For
// "inbox inbox report" that is 1 of 2, not 2 of 3, so it scores 0.25.
TEST(SearchRanker, LexicalSignal) {
    struct Case {
        const char* query;
        const char* text;
        double share;
    };
    const Case cases[] = {
        {"inbox report", "Inbox of the week", 0.5},
        {"inbox inbox report", "Inbox of the week", 0.5},  // repeated words count once
        {"book", "notebook", 0},                           // whole tokens only
        {"app tab", "", 1.0},                              // app name and tab titles are in the haystack
        {"...", "anything", 0},
    };
    for (const auto& c : cases) {
        auto e = entry(window(1, "App"), c.text, std::nullopt, {test::tab(1, 0, "Tab")});
        EXPECT_DOUBLE_EQ(scoreOf(e, c.query).lexical, 0.5 * c.share) << c.query;
    }
    auto blank = entry(window(1, ""), "");
    EXPECT_EQ(scoreOf(blank, "x").lexical, 0);
}

TEST(SearchRanker, PunctuationQueryKeepsSemanticAndRecency) {
    auto e = entry(window(1, "Mail", "!!"), "!! text");
    e.embeddings = WindowEmbeddings({EmbeddingView{EmbeddingView::Kind::sentence, {1, 0}}});
    const std::vector<float> query{1, 0};
    const auto b = scoreOf(e, "?!", at(0), query);
    EXPECT_EQ(b.exact, 0);
    EXPECT_EQ(b.lexical, 0);
    // Both text signals are 0 because "?!" has no tokens, which leaves a perfect cosine of 1.0 and
    // the full recency weight of 0.25 for an age of zero.
    EXPECT_DOUBLE_EQ(b.fused, 1.0 + 0.25);
}

TEST(SearchRanker, RecencySignal) {
    auto e = entry(window(1), "", std::nullopt, {}, at(100));
    EXPECT_DOUBLE_EQ(scoreOf(e, "", at(100)).recency, 0.25);
    // A time in the future counts as age zero; a negative age would otherwise push the signal
    // above its weight.
    EXPECT_DOUBLE_EQ(scoreOf(e, "", at(50)).recency, 0.25) << "seen after now";
    // The age is 1200 s, two half-lives of 600 s, so the weight is halved twice: 0.0625.
    EXPECT_DOUBLE_EQ(scoreOf(e, "", at(1300)).recency, 0.25 * 0.25);

    // With a half-life of zero nothing can be divided by it: an entry seen exactly now keeps the
    // full weight, and one second later it has none.
    const SearchRanker noHalfLife(SearchRanker::runtimeWeights, 0);
    EXPECT_DOUBLE_EQ(noHalfLife.rankDetailed("", noEmbedding, {e}, at(100), std::nullopt)[0].breakdown.recency, 0.25);
    EXPECT_DOUBLE_EQ(noHalfLife.rankDetailed("", noEmbedding, {e}, at(101), std::nullopt)[0].breakdown.recency, 0);
}

TEST(SearchRanker, OrderAndTies) {
    std::vector<WindowIndexEntry> entries{
        entry(window(30, "Other"), "", std::nullopt, {}, at(0)),
        entry(window(20, "Mail"), "", std::nullopt, {}, at(-10)),
        entry(window(10, "Mail"), "", std::nullopt, {}, at(-10)),
        entry(window(5, "Mail"), "", std::nullopt, {}, at(0)),
    };
    // Recency has no weight here, so lastSeen can only act as a tie-breaker. Windows 5, 10 and 20
    // match equally; 5 was seen last, and 10 and 20 tie on time too. Window 30 matches nothing,
    // yet it is still returned, at the end.
    const SearchRanker lexicalOnly({0, 0, 1, 0}, 600);
    std::vector<std::uint32_t> order;
    for (const auto& hit : lexicalOnly.rank("mail", noEmbedding, entries, at(0), std::nullopt)) order.push_back(hit.id());
    // Equal scores: later lastSeen first, then the smaller window number; no minimum score.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 10, 20, 30}));

    // The same window twice keeps its input order.
    auto a = entry(window(7), "a");
    auto b = entry(window(7), "b");
    // Neither entry contains "x", and both have the same window number, so no ordering rule
    // separates them and the sort itself must be stable.
    const auto twice = lexicalOnly.rank("x", noEmbedding, {a, b}, at(0), std::nullopt);
    EXPECT_EQ(twice[0].entry.vurText, "a");
    EXPECT_EQ(twice[1].entry.vurText, "b");
}

TEST(SearchRanker, Limits) {
    std::vector<WindowIndexEntry> entries{entry(window(1)), entry(window(2)), entry(window(3))};
    // Only zero or a positive limit cuts the list. A negative one acts like no limit at all, and
    // one above the number of entries returns them all.
    auto count = [&](std::optional<std::int64_t> limit) {
        return runtimeRanker.rankDetailed("q", noEmbedding, entries, at(0), limit).size();
    };
    EXPECT_EQ(count(0), 0u);
    EXPECT_EQ(count(2), 2u);
    EXPECT_EQ(count(-1), 3u);
    EXPECT_EQ(count(99), 3u);
    EXPECT_EQ(count(std::nullopt), 3u);
    EXPECT_TRUE(runtimeRanker.rankDetailed("q", noEmbedding, {}, at(0), 5).empty());
    for (const auto& scored : runtimeRanker.rankDetailed("q", noEmbedding, entries, at(0), std::nullopt))
        EXPECT_EQ(scored.hit.score, scored.breakdown.fused);
}

TEST(SearchRanker, CosineSimilarity) {
    const std::vector<float> v{1, 2, 3};
    const std::vector<float> negated{-1, -2, -3};
    EXPECT_DOUBLE_EQ(SearchRanker::cosineSimilarity(v, v), 1.0);
    EXPECT_DOUBLE_EQ(SearchRanker::cosineSimilarity(v, negated), -1.0);
    // Vectors of different lengths, empty ones and those of zero length in the geometric sense
    // give 0 instead of an error or a NaN, which would upset the sort order.
    EXPECT_EQ(SearchRanker::cosineSimilarity(v, std::vector<float>{1, 2}), 0);
    EXPECT_EQ(SearchRanker::cosineSimilarity(std::vector<float>{}, std::vector<float>{}), 0);
    EXPECT_EQ(SearchRanker::cosineSimilarity(v, std::vector<float>{0, 0, 0}), 0);
    // Long vectors use every element.
    std::vector<float> a(9, 0), b(9, 0);
    // The only non-zero element comes after the first eight, so a loop that works in blocks and
    // drops the remainder would see two zero vectors and return 0.
    a[8] = 1;
    b[8] = 1;
    EXPECT_DOUBLE_EQ(SearchRanker::cosineSimilarity(a, b), 1.0);
}

TEST(SearchRanker, BreakdownJsonRequiresEveryKey) {
    // The five values all differ, so two keys swapped between toJson and fromJson would show up in
    // the comparison.
    const SearchRanker::ScoreBreakdown b{0.5, 0.6, 0.25, 0.125, 1.475};
    EXPECT_EQ(SearchRanker::ScoreBreakdown::fromJson(b.toJson()), b);
    auto missing = b.toJson();
    missing.erase("fused");
    EXPECT_FALSE(SearchRanker::ScoreBreakdown::fromJson(missing));
}

// The pick needs a positive maximum, a top score of at least 80 % of it, and a lead of at least
// 0.2 over the second hit. 1.88 of 2.35 is exactly 80 % and passes; 1.87 does not. 2.0 against
// 1.81 leads by only 0.19. A lone hit is measured against 0, so 0.19 of 0.2 fails despite being 95
// %.
TEST(WindowSearchAutoPick, Cases) {
    struct Case {
        double top;
        std::optional<double> second;
        double max;
        bool expected;
    };
    const Case cases[] = {
        {1.9, std::nullopt, 0, false},
        {0, std::nullopt, 2.35, false},
        {1.9, std::nullopt, 2.35, true},
        {1.9, 1.8, 2.35, false},
        {1.88, std::nullopt, 2.35, true},  // exactly 80 %
        {1.88, 1.6, 2.35, true},
        {1.87, std::nullopt, 2.35, false},
        {2.0, 1.81, 2.35, false},
        {0.19, std::nullopt, 0.2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowSearchAutoPick::shouldAutoPick(c.top, c.second, c.max, 80, 0.2), c.expected)
            << c.top << " " << c.second.value_or(-1);
    EXPECT_TRUE(WindowSearchAutoPick::shouldAutoPick(0.2, std::nullopt, 0.2, 80, 0.2)) << "a lone hit needs the margin";
}

TEST(SearchRanker, TextsFoldedByTheIndexScoreLikeTextsFoldedPerQuery) {
    const std::vector<WindowIndexEntry> fresh = {
        entry(window(1, "Mail", "Quarterly Report draft"), "the quarterly report is due", "a mail client",
              {test::tab(1, 0, "Inbox (3)")}),
        entry(window(2, "Caf\u00E9 Kasse", "Men\u00FC \u2014 Stra\u00DFe"), "today's menu"),
        entry(window(3, "", "Notebook"), "", std::nullopt),
        entry(window(4, "!!!", std::nullopt), "menu draft"),
    };
    const WindowIndex index(fresh);
    const auto indexed = index.entries();
    // Makes sure the indexed entries really carry a usable folding; otherwise the comparison below
    // would run the same path twice and prove nothing.
    for (const auto& e : indexed) EXPECT_NE(FoldedEntryText::current(e), nullptr) << e.id();
    for (const char* query : {"quarterly report", "report draft", "inbox", "mail quarterly", "cafe kasse menu",
                              "menu strasse", "book", "menu draft", "!!!", ""}) {
        for (std::size_t k = 0; k < fresh.size(); ++k)
            EXPECT_EQ(scoreOf(indexed[k], query), scoreOf(fresh[k], query)) << query << " / " << fresh[k].id();
    }

    // An entry changed after the index stored it carries a folding of its old texts, which is
    // not used once its hash was recomputed.
    auto changed = indexed[0];
    changed.ref.title = "Weekly plan";
    changed.vurText = "nothing else";
    // The hash has to be computed after the texts are changed. The mismatch between it and the
    // stored folding is what makes current return null, and scoring then folds the new texts.
    changed.contentHash = WindowIndex::contentHash(changed.ref, changed.vurText, changed.description, changed.tabs);
    EXPECT_EQ(FoldedEntryText::current(changed), nullptr);
    EXPECT_EQ(scoreOf(changed, "quarterly report").exact, 0);
    EXPECT_EQ(scoreOf(changed, "weekly plan").exact, 0.6);
    // Equality of entries ignores the folding: a copy with it cleared still equals the entry that
    // carries the old one.
    EXPECT_EQ(changed, [&] {
        auto plain = changed;
        plain.folded = {};
        return plain;
    }());
}

}  // namespace
using namespace search_SearchRankerTests;
}  // namespace quorlane
