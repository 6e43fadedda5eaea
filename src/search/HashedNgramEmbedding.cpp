#include "search/HashedNgramEmbedding.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "base/Text.hpp"
#include "search/SearchText.hpp"

namespace quorlane {

namespace {

constexpr double wordWeight = 1.0;
constexpr double trigramWeight = 0.6;
// Two neighbouring words written as one ("speed test" and "speedtest", "e mail" and "email").
constexpr double joinedWordWeight = 0.6;

// FNV-1a with a kind tag, so a word and a trigram with the same letters land apart.
std::uint64_t featureHash(char tag, std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto step = [&h](unsigned char byte) {
        h ^= byte;
        h *= 0x100000001b3ULL;
    };
    step(static_cast<unsigned char>(tag));
    for (char c : text) step(static_cast<unsigned char>(c));
    // Final avalanche so neighbouring texts spread over the buckets.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

HashedNgramEmbedding::HashedNgramEmbedding(std::int64_t dimensions) : dimensions_(std::max<std::int64_t>(dimensions, 1)) {}

std::vector<float> HashedNgramEmbedding::embed(const std::string& text, std::stop_token /*stop*/) {
    if (Text::isBlank(text)) return {};
    std::vector<double> sums(static_cast<std::size_t>(dimensions_), 0.0);
    // Each distinct feature counts once (at its largest weight): a window title that repeats its
    // application's name, or a line that repeats a word, says no more about them than once.
    std::vector<std::pair<std::uint64_t, double>> features;
    auto add = [&](char tag, std::string_view feature, double weight) {
        features.emplace_back(featureHash(tag, feature), weight);
    };

    const std::string folded = SearchText::fold(text);
    std::vector<std::string_view> tokens;
    SearchText::tokenViews(folded, tokens);
    std::vector<std::size_t> starts;
    std::string joined;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const auto token = tokens[t];
        add('w', token, wordWeight);
        if (t > 0) {
            joined.assign(tokens[t - 1]);
            joined += token;
            add('w', joined, joinedWordWeight);
        }
        // Trigrams of the word padded with a boundary mark, over code points.
        std::string padded = "\x02";
        padded += token;
        padded += '\x03';
        starts.clear();
        const auto codePoints = Text::codePoints(padded);
        for (auto it = codePoints.begin(); it != codePoints.end(); ++it) starts.push_back(it.offset());
        starts.push_back(padded.size());
        for (std::size_t i = 0; i + 3 < starts.size(); ++i)
            add('t', std::string_view(padded).substr(starts[i], starts[i + 3] - starts[i]), trigramWeight);
    }

    std::sort(features.begin(), features.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second > b.second; });
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (i > 0 && features[i].first == features[i - 1].first) continue;
        const auto [h, weight] = features[i];
        const auto bucket = static_cast<std::size_t>(h % static_cast<std::uint64_t>(dimensions_));
        sums[bucket] += (h >> 63) ? -weight : weight;
    }

    double norm = 0;
    for (double v : sums) norm += v * v;
    std::vector<float> out(sums.size(), 0.0f);
    if (norm > 0) {
        const double scale = 1.0 / std::sqrt(norm);
        for (std::size_t i = 0; i < sums.size(); ++i) out[i] = static_cast<float>(sums[i] * scale);
    }
    return out;
}

}  // namespace quorlane
