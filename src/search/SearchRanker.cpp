/*
 * Ranks window entries against a query by adding four weighted signals and sorting on the sum.
 * rankDetailed prepares the query once, scores the entries by position, sorts, cuts the list and
 * copies only what is left; rank runs the same path and drops the breakdown. Phrase and word
 * matching both search an entry's folded token stream, so query and entries must be folded and
 * split by the same rules. The auto-pick test stands apart and works on finished scores.
 */
#include "search/SearchRanker.hpp"

#include <algorithm>
#include <cmath>

#include "base/Clock.hpp"
#include "base/Json.hpp"
#include "search/FoldedEntryText.hpp"
#include "search/SearchText.hpp"
#include "search/VectorMath.hpp"

namespace quorlane {

namespace {

// Brings the query into the single-space form that appendFoldedTokenStream writes, so a substring
// search finds a phrase whatever punctuation stood between its words: "E-mail: list" is searched
// as "e mail list".
void joinTokens(const std::vector<std::string_view>& tokens, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i) out += ' ';
        out += tokens[i];
    }
}

}  // namespace

nlohmann::json SearchRanker::ScoreBreakdown::toJson() const {
    return nlohmann::json{{"semantic", jsonNumber(semantic)},
                          {"exact", jsonNumber(exact)},
                          {"lexical", jsonNumber(lexical)},
                          {"recency", jsonNumber(recency)},
                          {"fused", jsonNumber(fused)}};
}

std::expected<SearchRanker::ScoreBreakdown, JsonDecodeError> SearchRanker::ScoreBreakdown::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ScoreBreakdown out;
    reader->required("semantic", out.semantic);
    reader->required("exact", out.exact);
    reader->required("lexical", out.lexical);
    reader->required("recency", out.recency);
    // Read as stored, not recomputed from the other four, so a decoded breakdown carries the sum
    // it was written with.
    reader->required("fused", out.fused);
    return reader->finish(out);
}

std::vector<std::string> SearchRanker::tokens(std::string_view folded) {
    return SearchText::tokens(folded);
}

double SearchRanker::cosineSimilarity(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || a.size() != b.size()) return 0;
    return vector_math::cosine(a, vector_math::squaredNorm(a), b);
}

// Returns matched tokens over distinct tokens, from 0 to 1: one of two found gives 0.5. The tokens
// must be distinct and not empty, as rankDetailed passes them, or the share is skewed.
double SearchRanker::lexicalScore(const std::vector<std::string_view>& distinctQueryTokens, std::string_view stream) {
    if (distinctQueryTokens.empty() || stream.empty()) return 0;
    std::size_t matched = 0;
    for (auto token : distinctQueryTokens) {
        // A substring hit counts only with a space or an end of the stream on both sides. For
        // "art" in "start art" the hit at 2 follows a "t" and is passed over, the search resumes
        // at 3, and the hit at 6 counts. The break keeps a repeated word from counting twice.
        for (std::size_t pos = stream.find(token); pos != std::string_view::npos; pos = stream.find(token, pos + 1)) {
            const bool startsToken = pos == 0 || stream[pos - 1] == ' ';
            const bool endsToken = pos + token.size() == stream.size() || stream[pos + token.size()] == ' ';
            if (startsToken && endsToken) {
                ++matched;
                break;
            }
        }
    }
    return static_cast<double>(matched) / static_cast<double>(distinctQueryTokens.size());
}

std::vector<SearchRanker::ScoredHit> SearchRanker::rankDetailed(std::string_view query,
                                                                std::span<const float> queryEmbedding,
                                                                const std::vector<WindowIndexEntry>& entries,
                                                                WallTime now, std::optional<std::int64_t> limit) const {
    // The query tokens are views into this string, so it must stay alive and unchanged until
    // scoring is done.
    const std::string foldedQuery = SearchText::fold(query);
    std::vector<std::string_view> queryTokens;
    SearchText::tokenViews(foldedQuery, queryTokens);
    std::string normalizedQuery;
    joinTokens(queryTokens, normalizedQuery);
    std::vector<std::string_view> distinctQuery;
    for (auto token : queryTokens)
        if (std::find(distinctQuery.begin(), distinctQuery.end(), token) == distinctQuery.end())
            distinctQuery.push_back(token);

    // Entries are scored by position and copied only once the list is cut.
    struct Scored {
        std::size_t index;
        ScoreBreakdown breakdown;
    };
    std::vector<Scored> scored;
    scored.reserve(entries.size());
    // Scratch space for entries without current folded texts. The next such entry overwrites it,
    // so the pointer and views taken from it hold for one pass of the loop only.
    FoldedEntryText unindexed;

    // Built once before the loop, because the query side is the same for each entry.
    const WindowEmbeddings::PreparedQuery preparedQuery(queryEmbedding);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const auto& entry = entries[index];
        const double semantic = entry.embeddings.bestSimilarity(preparedQuery);
        // The index folds an entry's texts as it stores it; only entries from elsewhere are folded here.
        const FoldedEntryText* folded = FoldedEntryText::current(entry);
        if (!folded) {
            unindexed = FoldedEntryText::of(entry);
            folded = &unindexed;
        }
        const std::string_view stream = folded->stream;

        double exact = 0;
        // An empty phrase is found at position 0 of any text, so without this test a query with no
        // words would give each entry the full title score.
        if (!normalizedQuery.empty()) {
            // The phrase need not end at a word boundary: "brow" matches a title holding "browser"
            // and scores here, though lexicalScore gives it nothing. A title hit replaces the 0.85
            // of a hit elsewhere in the stream; the two are not added.
            const bool inTitle = folded->title().find(normalizedQuery) != std::string_view::npos;
            if (inTitle) exact = 1.0;
            else if (stream.find(normalizedQuery) != std::string_view::npos) exact = 0.85;
        }

        const double lexical = lexicalScore(distinctQuery, stream);
        // A lastSeen later than now counts as age 0; a negative age would lift the recency signal
        // above 1.
        const double age = std::max(0.0, secondsBetween(entry.lastSeen, now));
        double recency;
        // The signal halves with each half-life. With the runtime values, 600 seconds give 0.5 and
        // add 0.125 to the score, 1200 seconds give 0.25 and add 0.0625. A half-life of 0 or less
        // skips the division, and only an entry of age 0 gets credit.
        if (recencyHalfLife_ > 0) recency = std::exp2(-age / recencyHalfLife_);
        else recency = age == 0 ? 1.0 : 0.0;

        ScoreBreakdown breakdown;
        breakdown.semantic = weights_.semantic * semantic;
        breakdown.exact = weights_.exact * exact;
        breakdown.lexical = weights_.lexical * lexical;
        breakdown.recency = weights_.recency * recency;
        breakdown.fused = breakdown.semantic + breakdown.exact + breakdown.lexical + breakdown.recency;
        scored.push_back(Scored{index, breakdown});
    }

    // Only the small records move. Each index refers to the order of entries, which must stay as
    // it is until the hits are copied out.
    std::stable_sort(scored.begin(), scored.end(), [&entries](const Scored& a, const Scored& b) {
        if (a.breakdown.fused != b.breakdown.fused) return a.breakdown.fused > b.breakdown.fused;
        const auto& ea = entries[a.index];
        const auto& eb = entries[b.index];
        if (ea.lastSeen != eb.lastSeen) return ea.lastSeen > eb.lastSeen;
        return ea.ref.windowID < eb.ref.windowID;
    });

    // The sign is tested before the cast, since a negative limit would turn into a huge size. A
    // limit of 0 empties the list; a negative one leaves it whole.
    if (limit && *limit >= 0 && static_cast<std::size_t>(*limit) < scored.size())
        scored.resize(static_cast<std::size_t>(*limit));

    std::vector<ScoredHit> hits;
    hits.reserve(scored.size());
    for (const auto& s : scored) hits.push_back(ScoredHit{SearchHit{entries[s.index], s.breakdown.fused}, s.breakdown});
    return hits;
}

std::vector<SearchHit> SearchRanker::rank(std::string_view query, std::span<const float> queryEmbedding,
                                          const std::vector<WindowIndexEntry>& entries, WallTime now,
                                          std::optional<std::int64_t> limit) const {
    std::vector<SearchHit> out;
    // The ranked list is a temporary that lives until the loop ends, so its hits can be moved out
    // instead of copied.
    for (auto& scored : rankDetailed(query, queryEmbedding, entries, now, limit)) out.push_back(std::move(scored.hit));
    return out;
}

bool WindowSearchAutoPick::shouldAutoPick(double topScore, std::optional<double> secondScore, double maxScore,
                                          std::int64_t minConfidencePercent, double minMargin) {
    // Written as a negated comparison so that NaN is refused too; the test also keeps the division
    // below from a zero divisor.
    if (!(maxScore > 0)) return false;
    if (!(topScore > 0)) return false;
    if (topScore / maxScore * 100 < static_cast<double>(minConfidencePercent)) return false;
    return topScore - secondScore.value_or(0) >= minMargin;
}

}  // namespace quorlane
