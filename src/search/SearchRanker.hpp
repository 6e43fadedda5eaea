#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.hpp"
#include "base/JsonFwd.hpp"
#include "search/WindowIndexEntry.hpp"

namespace quorlane {

// Scores index entries against a query with four weighted signals (semantic, exact phrase,
// lexical word share, recency), orders them and cuts the list. Pure: it caches nothing itself, and
// reads the folded texts an entry carries from the index (FoldedEntryText) when they are current.
class SearchRanker {
public:
    struct Weights {
        double semantic = 0;
        double exact = 0;
        double lexical = 0;
        double recency = 0;
        bool operator==(const Weights&) const = default;
    };

    // Each signal already multiplied by its weight; fused is their sum.
    struct ScoreBreakdown {
        double semantic = 0;
        double exact = 0;
        double lexical = 0;
        double recency = 0;
        double fused = 0;

        // All five keys required.
        nlohmann::json toJson() const;
        [[nodiscard]] static std::expected<ScoreBreakdown, JsonDecodeError> fromJson(const nlohmann::json& value);
        bool operator==(const ScoreBreakdown&) const = default;
    };

    struct ScoredHit {
        SearchHit hit;  // hit.score == breakdown.fused
        ScoreBreakdown breakdown;
        bool operator==(const ScoredHit&) const = default;
    };

    // The weights and half-life of the search runtime.
    static constexpr Weights runtimeWeights{1.0, 0.6, 0.5, 0.25};
    static constexpr double runtimeRecencyHalfLife = 600;

    SearchRanker(Weights weights, double recencyHalfLife) : weights_(weights), recencyHalfLife_(recencyHalfLife) {}

    const Weights& weights() const { return weights_; }
    double recencyHalfLife() const { return recencyHalfLife_; }
    double maxPossibleScore() const { return weights_.semantic + weights_.exact + weights_.lexical + weights_.recency; }

    // Scores every entry (there is no minimum score), sorts by score, then later lastSeen, then
    // smaller window ID (stable), and keeps the first `limit` when a limit is given and not
    // negative.
    std::vector<ScoredHit> rankDetailed(std::string_view query, std::span<const float> queryEmbedding,
                                        const std::vector<WindowIndexEntry>& entries, WallTime now,
                                        std::optional<std::int64_t> limit) const;
    std::vector<SearchHit> rank(std::string_view query, std::span<const float> queryEmbedding,
                                const std::vector<WindowIndexEntry>& entries, WallTime now,
                                std::optional<std::int64_t> limit) const;

    // The word tokens of an already folded text (see SearchText).
    static std::vector<std::string> tokens(std::string_view folded);
    // Plain cosine similarity, -1...1; 0 for an empty first vector, different lengths or a zero
    // norm.
    static double cosineSimilarity(std::span<const float> a, std::span<const float> b);

private:
    // The share of the distinct query tokens that occur as whole tokens in the stream.
    static double lexicalScore(const std::vector<std::string_view>& distinctQueryTokens, std::string_view stream);

    Weights weights_;
    double recencyHalfLife_;
};

// Whether the best hit is clear enough to bring to the front without asking.
namespace WindowSearchAutoPick {
// False when maxScore or topScore is not above 0, or the top score is below
// minConfidencePercent of maxScore; otherwise true when it leads the second (0 when absent) by
// at least minMargin.
bool shouldAutoPick(double topScore, std::optional<double> secondScore, double maxScore, std::int64_t minConfidencePercent,
                    double minMargin);
}  // namespace WindowSearchAutoPick

}  // namespace quorlane
