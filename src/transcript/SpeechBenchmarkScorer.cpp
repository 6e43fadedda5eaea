/*
 * Scores a transcript against its reference and gives the statistics for comparing two sets of
 * scores. Words and characters differ only in how they cut the text into tokens; both then run the
 * same edit distance. The paired interval resamples differences and reads its bounds through the
 * same percentile function that callers can use directly. Nothing is kept between calls.
 */
#include "transcript/SpeechBenchmarkScorer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "base/Text.hpp"

namespace quorlane::SpeechBenchmarkScorer {

namespace {

// Tokens in NFC, so canonically equivalent tokens compare equal byte for byte.
using Tokens = std::vector<std::string>;

Tokens wordTokens(std::string_view text) {
    Tokens out;
    for (auto& segment : Text::splitOnWhitespace(text)) out.push_back(Text::nfc(segment.text));
    return out;
}

// A letter with a combining accent is one token and, after NFC, equals its precomposed form.
Tokens characterTokens(std::string_view text) {
    Tokens out;
    for (auto& segment : Text::graphemes(text)) out.push_back(Text::nfc(segment.text));
    return out;
}

// Edit distance over one rolling row of whole scores. On equal totals the diagonal (match or
// substitution) wins over a deletion, which wins over an insertion.
SpeechErrorScore distance(const Tokens& reference, const Tokens& hypothesis) {
    const int n = static_cast<int>(reference.size());
    const std::size_t m = hypothesis.size();
    // Row zero: with no reference token used yet, k hypothesis tokens cost k insertions. An empty
    // reference skips the loop below and returns this row's last cell.
    std::vector<SpeechErrorScore> previous(m + 1, SpeechErrorScore{n, 0, 0, 0, false});
    for (std::size_t k = 1; k <= m; ++k) previous[k].insertions = static_cast<int>(k);
    std::vector<SpeechErrorScore> current(m + 1);
    for (int i = 0; i < n; ++i) {
        const bool last = i == n - 1;
        current[0] = SpeechErrorScore{n, 0, i + 1, 0, last};
        for (std::size_t k = 0; k < m; ++k) {
            // Cell k + 1 starts from the diagonal; the strict comparisons below keep it on a tie.
            // For reference "a b" and hypothesis "a", the last row weighs one deletion plus one
            // substitution (2) against a match plus one deletion (1), so the deletion wins and
            // marks the final token as deleted.
            SpeechErrorScore best = previous[k];
            if (reference[static_cast<std::size_t>(i)] != hypothesis[k]) ++best.substitutions;
            if (last) best.finalReferenceTokenDeleted = false;

            SpeechErrorScore deletion = previous[k + 1];
            ++deletion.deletions;
            if (last) deletion.finalReferenceTokenDeleted = true;
            if (deletion.errors() < best.errors()) best = deletion;

            SpeechErrorScore insertion = current[k];
            ++insertion.insertions;
            if (insertion.errors() < best.errors()) best = insertion;
            current[k + 1] = best;
        }
        // The finished row becomes the previous one, which is why the result is read from there.
        std::swap(previous, current);
    }
    return previous[m];
}

}  // namespace

SpeechErrorScore words(std::string_view reference, std::string_view hypothesis) {
    return distance(wordTokens(reference), wordTokens(hypothesis));
}

SpeechErrorScore characters(std::string_view reference, std::string_view hypothesis) {
    return distance(characterTokens(reference), characterTokens(hypothesis));
}

std::optional<double> percentile(std::vector<double> values, double fraction) {
    if (values.empty() || std::isnan(fraction)) return std::nullopt;
    std::sort(values.begin(), values.end());
    const double count = static_cast<double>(values.size());
    // Clamping the fraction first keeps the rank inside the integer range.
    const double rank = std::ceil(std::clamp(fraction, 0.0, 1.0) * count);
    // Ranks count from 1 and indexes from 0. Four values at 0.5 give rank 2, index 1; fraction 0
    // gives rank 0, which the clamp lifts to the smallest value.
    const auto index = static_cast<std::size_t>(std::clamp(rank - 1, 0.0, count - 1));
    return values[index];
}

std::optional<std::array<double, 2>> pairedInterval(const std::vector<double>& baseline,
                                                    const std::vector<double>& candidate, int resamples) {
    if (baseline.empty() || baseline.size() != candidate.size()) return std::nullopt;
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!std::all_of(baseline.begin(), baseline.end(), finite) || !std::all_of(candidate.begin(), candidate.end(), finite))
        return std::nullopt;
    const std::size_t n = baseline.size();
    std::vector<double> differences(n);
    // Resampling the differences keeps each candidate value tied to the baseline value at the same
    // index.
    for (std::size_t i = 0; i < n; ++i) differences[i] = candidate[i] - baseline[i];

    const int count = std::clamp(resamples, 100, 10'000);
    std::uint64_t state = bootstrapSeed;
    std::vector<double> means;
    means.reserve(static_cast<std::size_t>(count));
    for (int b = 0; b < count; ++b) {
        double sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The high half of the state picks the index, as the low bits of such a generator
            // repeat after short cycles.
            sum += differences[(state >> 32) % n];
        }
        means.push_back(sum / static_cast<double>(n));
    }
    // With 100 resamples the ranks are 3 and 98, so the two lowest and the two highest means fall
    // outside.
    const auto lower = percentile(means, 0.025);
    const auto upper = percentile(means, 0.975);
    if (!lower || !upper) return std::nullopt;
    return std::array<double, 2>{*lower, *upper};
}

}  // namespace quorlane::SpeechBenchmarkScorer
