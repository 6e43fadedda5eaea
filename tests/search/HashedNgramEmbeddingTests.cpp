/*
 * Pins down the text embedding by its visible properties: vector length, unit norm, folding of
 * case and accents, and closeness of related texts. The closeness checks use thresholds instead of
 * exact values, so they hold as long as the ordering of related and unrelated texts does.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "search/HashedNgramEmbedding.hpp"
#include "search/SearchRanker.hpp"

namespace quorlane {
namespace search_HashedNgramEmbeddingTests {

// Adds up in double, so the check measures the rounding of the vector's floats and not that of the
// sum.
double norm(const std::vector<float>& v) {
    double s = 0;
    for (float f : v) s += static_cast<double>(f) * f;
    return std::sqrt(s);
}

TEST(HashedNgramEmbedding, ShapeAndNormalisation) {
    HashedNgramEmbedding embedding;
    const auto dims = static_cast<std::size_t>(HashedNgramEmbedding::defaultDimensions);
    EXPECT_EQ(embedding.dimensions(), HashedNgramEmbedding::defaultDimensions);
    // White space alone gives an empty vector, but punctuation gives a full-length vector of
    // zeros. Callers meet both forms of "nothing to compare".
    EXPECT_TRUE(embedding.embed(std::string(" \n\t"), {}).empty());
    const auto punctuation = embedding.embed(std::string("-- !!"), {});
    ASSERT_EQ(punctuation.size(), dims);
    EXPECT_EQ(norm(punctuation), 0);
    const auto v = embedding.embed(std::string("Quarterly report draft"), {});
    ASSERT_EQ(v.size(), dims);
    EXPECT_NEAR(norm(v), 1.0, 1e-5);
    EXPECT_EQ(v, embedding.embed(std::string("quarterly REPORT draft!"), {})) << "folded, punctuation ignored";
    EXPECT_EQ(HashedNgramEmbedding(16).embed(std::string("x"), {}).size(), 16u);
}

TEST(HashedNgramEmbedding, RelatedTextsAreCloser) {
    HashedNgramEmbedding embedding;
    auto e = [&](const char* text) { return embedding.embed(std::string(text), {}); };
    const auto query = e("quarterly report");
    const double related = SearchRanker::cosineSimilarity(query, e("Q3 quarterly report for the board"));
    // The two words differ as wholes, so the score has to come from the pieces they have in
    // common.
    const double pieces = SearchRanker::cosineSimilarity(e("reporting"), e("report"));
    const double unrelated = SearchRanker::cosineSimilarity(query, e("holiday photos from the beach"));
    EXPECT_GT(related, 0.5);
    EXPECT_GT(pieces, 0.3) << "shared trigrams";
    EXPECT_LT(unrelated, 0.2);
    EXPECT_GT(SearchRanker::cosineSimilarity(e("Café crème"), e("cafe creme")), 0.99);
}

}  // namespace
using namespace search_HashedNgramEmbeddingTests;
}  // namespace quorlane
