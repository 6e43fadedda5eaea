/*
 * Checks the quality of search ranking on a fixed corpus of windows and queries, without the
 * runtime. The corpus is chunked and embedded into index entries, and each query is embedded with
 * the same kind of embedding and ranked against them; the expected window must come first. A
 * second test measures the embedding alone: texts that share no trigram with a query must score
 * close to zero. Both print their figures, so a change of weights or dimensions can be judged by
 * more than pass or fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "WindowSearchFixtures.hpp"
#include "search/ChunkCreator.hpp"
#include "search/HashedNgramEmbedding.hpp"
#include "search/SearchRanker.hpp"
#include "search/SearchText.hpp"
#include "search/WindowSearchConfiguration.hpp"
#include "support/WindowSearchCorpus.hpp"

namespace quorlane {
namespace search_WindowSearchRankingTests {

// The corpus indexed the way the search runtime indexes windows: chunked, every chunk embedded.
std::vector<WindowIndexEntry> indexedCorpus(HashedNgramEmbedding& embedding) {
    const auto creator = ChunkCreator::makeDefault();
    std::vector<WindowIndexEntry> out;
    std::uint32_t id = 0;
    for (const auto& w : test::windowSearchCorpus()) {
        // Ids start at 1 because of the pre-increment. The entry keeps the default lastSeen of
        // at(0), which the ranking test also passes as the current time.
        auto e = test::entry(test::window(++id, std::string(w.app), std::string(w.title)), std::string(w.text));
        std::vector<EmbeddingView> views;
        for (const auto& chunk : creator.chunks(e.ref.appName, e.ref.title, e.vurText, std::nullopt, {}))
            views.push_back({chunk.kind, embedding.embed(chunk.text, {})});
        // The content hash was computed without the embeddings, so adding them afterwards leaves
        // it valid.
        e.embeddings = WindowEmbeddings(std::move(views));
        out.push_back(std::move(e));
    }
    return out;
}

// The folded trigrams of a text's words, with word boundaries marked.
std::set<std::string> trigrams(const std::string& text) {
    std::set<std::string> out;
    for (const auto& token : SearchRanker::tokens(SearchText::fold(text))) {
        // The marks make word starts and ends distinct: "cat" becomes "<cat>" and yields "<ca",
        // "cat" and "at>", while a single letter still yields one trigram, such as "<a>".
        const std::string padded = "<" + token + ">";
        // Adding to i instead of subtracting from the unsigned size keeps a string shorter than
        // three bytes from wrapping round; it simply yields nothing.
        for (std::size_t i = 0; i + 3 <= padded.size(); ++i) out.insert(padded.substr(i, 3));
    }
    return out;
}

TEST(WindowSearchRanking, EveryEverydayQueryPutsItsWindowFirst) {
    HashedNgramEmbedding embedding;
    const auto entries = indexedCorpus(embedding);
    const SearchRanker ranker(SearchRanker::runtimeWeights, SearchRanker::runtimeRecencyHalfLife);
    const auto& settings = WindowSearchConfiguration::defaultValue();
    std::string misses;
    int autoPicked = 0;
    for (const auto& q : test::windowSearchCorpusQueries()) {
        const std::string query(q.query);
        // The time equals each entry's lastSeen, so all windows have the same age and recency
        // cannot decide the order.
        const auto hits = ranker.rankDetailed(query, embedding.embed(query, {}), entries, test::at(0), std::nullopt);
        // Stops the test before hits[0] and hits[1] are read if the ranker dropped entries.
        ASSERT_EQ(hits.size(), entries.size());
        if (hits[0].hit.entry.ref.title != std::string(q.expectedTitle)) {
            // Misses are gathered instead of failing at once, so one run reports every query that
            // went wrong, with the scores of the winner and of the expected window.
            misses += "\n  \"" + query + "\" found \"" + hits[0].hit.entry.ref.title.value_or("") + "\"";
            for (const auto& hit : hits)
                if (&hit == &hits[0] || hit.hit.entry.ref.title == std::string(q.expectedTitle)) misses += fmt::format("\n    {} semantic {:.3f} exact {:.3f} lexical {:.3f}", hit.hit.entry.ref.title.value_or(""),
                                      hit.breakdown.semantic, hit.breakdown.exact, hit.breakdown.lexical);
        }
        autoPicked += WindowSearchAutoPick::shouldAutoPick(hits[0].hit.score, hits[1].hit.score, ranker.maxPossibleScore(),
                                                          settings.autoPickConfidence, settings.autoPickMargin)
                          ? 1
                          : 0;
    }
    EXPECT_TRUE(misses.empty()) << "queries that found another window:" << misses;
    // Shown for tuning; the picker asks whenever the lead is not clear.
    std::cout << "auto-pick would fire for " << autoPicked << " of " << test::windowSearchCorpusQueries().size()
              << " queries\n";
}

TEST(WindowSearchRanking, TextsWithoutASharedTrigramStayNearZeroSimilarity) {
    HashedNgramEmbedding embedding;
    std::vector<double> cosines;
    double worst = 0;
    std::string worstPair;
    for (const auto& q : test::windowSearchCorpusQueries()) {
        const std::string query(q.query);
        const auto queryVector = embedding.embed(query, {});
        const auto queryTrigrams = trigrams(query);
        for (const auto& w : test::windowSearchCorpus()) {
            for (const std::string& text : {std::string(w.title), std::string(w.text)}) {
                const auto other = trigrams(text);
                const bool shared = std::any_of(queryTrigrams.begin(), queryTrigrams.end(),
                                                [&](const std::string& t) { return other.count(t) > 0; });
                // Only pairs without a common trigram count, since a shared one gives the vectors
                // a real reason to be similar.
                if (shared) continue;
                // The absolute value lets a strong negative cosine count as much as a positive
                // one, and keeps opposite signs from cancelling in the mean.
                const double cosine = std::abs(SearchRanker::cosineSimilarity(queryVector, embedding.embed(text, {})));
                cosines.push_back(cosine);
                if (cosine > worst) {
                    worst = cosine;
                    worstPair = query + " / " + text;
                }
            }
        }
    }
    // Shows that the filter left a large sample, and guards the division and the percentile index
    // below against an empty list.
    ASSERT_GT(cosines.size(), 10000u);
    std::sort(cosines.begin(), cosines.end());
    double sum = 0;
    for (double c : cosines) sum += c;
    const double mean = sum / static_cast<double>(cosines.size());
    // Needs the sorted order. With 10001 values the integer division gives index 9900, which
    // leaves 100 larger values above it.
    const double p99 = cosines[cosines.size() * 99 / 100];
    // Chance collisions of hashed features are what remains; they stay small and rare (the
    // embedding of 128 dimensions before gave 0.07, 0.23 and 0.37 here).
    EXPECT_LT(mean, 0.04);
    EXPECT_LT(p99, 0.15);
    EXPECT_LT(worst, 0.33) << worstPair;
    std::cout << fmt::format("unrelated pairs: {}, mean |cosine| {:.4f}, 99th percentile {:.3f}, worst {:.3f}\n",
                             cosines.size(), mean, p99, worst);
}

}  // namespace search_WindowSearchRankingTests
using namespace search_WindowSearchRankingTests;
}  // namespace quorlane
