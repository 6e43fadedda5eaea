/*
 * Judges how complete each transcript is by measuring it against the usable candidate with the
 * most words. The assess function filters the candidates, condenses each text into a
 * TokenEvidence, picks the reference, and then measures length, in-order overlap and overlap with
 * the reference's last words. Words become integers through one coder per call, because numbers
 * from different coders cannot be compared. Number phrases are merged before counting, so "25" and
 * "twenty five" weigh the same in short texts. A transcript needs two separate reasons to be
 * called suspicious, and without a peer or a long enough reference the verdict is
 * insufficientEvidence.
 */
#include "transcript/TranscriptCompletenessAnalyzer.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/Text.hpp"
#include "transcript/TranscriptHygiene.hpp"
#include "transcript/TranscriptNumberNormalizer.hpp"
#include "transcript/TranscriptWordText.hpp"

namespace quorlane {

// The first six values are stored unclamped, and the fields can be assigned later, so the
// functions below apply their own std::max(..., 0) before casting a count to std::size_t. Without
// it a negative count would become a huge size.
TranscriptCompletenessPolicy::TranscriptCompletenessPolicy(int minimumReferenceWords_, double severeLengthRatio_,
                                                           double moderateLengthRatio_, double minimumOrderedCoverage_,
                                                           int minimumMissingWords_, int suffixWordCount_,
                                                           int alignmentTokenCap_,
                                                           double minimumDurationForRateSignal_,
                                                           double minimumPlausibleWordsPerSecond_)
    : minimumReferenceWords(minimumReferenceWords_),
      severeLengthRatio(severeLengthRatio_),
      moderateLengthRatio(moderateLengthRatio_),
      minimumOrderedCoverage(minimumOrderedCoverage_),
      minimumMissingWords(minimumMissingWords_),
      suffixWordCount(suffixWordCount_),
      alignmentTokenCap(std::max(alignmentTokenCap_, 32)),
      minimumDurationForRateSignal(std::max(minimumDurationForRateSignal_, 1.0)),
      minimumPlausibleWordsPerSecond(std::max(minimumPlausibleWordsPerSecond_, 0.1)) {}

const TranscriptCompletenessPolicy& TranscriptCompletenessPolicy::defaultValue() {
    // Built once on first use. The numbers repeat the default member initializers in the header,
    // so a change to one set needs the same change in the other.
    static const TranscriptCompletenessPolicy policy(8, 0.58, 0.76, 0.74, 4, 6, 256, 8.0, 0.45);
    return policy;
}

namespace TranscriptCompletenessAnalyzer {

namespace {

using Assessment = TranscriptCompletenessAssessment;

// Bounds the work for one starting word: at most 20 phrase lengths are tried.
constexpr std::size_t kLongestNumberPhrase = 20;

// What one transcript contributes to the comparison, built once so the peers can all be measured
// against the same reference evidence.
struct TokenEvidence {
    // Normalized words for a text within the cap, raw whitespace pieces for a longer one.
    std::size_t count = 0;
    std::vector<std::string> alignment;
    // Where the reference's ending is looked for: the whole text when it fits the cap, otherwise
    // only its last pieces.
    std::vector<std::string> suffixSearch;
};

// A piece made only of punctuation trims to nothing and is dropped, so a lone dash neither counts
// as a word nor splits a number phrase.
std::vector<std::string> cleaned(std::span<const std::string> pieces) {
    std::vector<std::string> out;
    out.reserve(pieces.size());
    for (const auto& piece : pieces) {
        auto word = TranscriptWordText::trimmingPunctuation(piece);
        if (!word.empty()) out.push_back(std::move(word));
    }
    return out;
}

// A text within the cap is normalized in full. A longer one is sampled: with a cap of 256, a text
// of 300 pieces aligns its first 128 and last 128 but still reports a count of 300, so the length
// comparison is unaffected by the sampling.
TokenEvidence tokenEvidence(std::string_view text, const TranscriptCompletenessPolicy& policy) {
    const auto cap = static_cast<std::size_t>(std::max(policy.alignmentTokenCap, 0));
    const auto pieces = TranscriptWordText::whitespacePieces(TranscriptWordText::lowercased(text));
    TokenEvidence evidence;
    if (pieces.size() <= cap) {
        evidence.alignment = normalizedWords(cleaned(pieces));
        evidence.count = evidence.alignment.size();
        evidence.suffixSearch = evidence.alignment;
        return evidence;
    }
    const std::span<const std::string> all(pieces);
    std::vector<std::string> headAndTail(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cap / 2));
    headAndTail.insert(headAndTail.end(), all.end() - static_cast<std::ptrdiff_t>(cap - cap / 2), all.end());
    // Cleaning and merging phrases can only shorten the list, so the result stays within the cap.
    evidence.alignment = boundedAlignmentTokens(normalizedWords(cleaned(headAndTail)), static_cast<int>(cap));
    // The window is wider than the ending itself, so the ending is still found when a few other
    // words follow it. With suffixWordCount 6 it is max(24, 32) = 32 pieces, with 10 it is 40, and
    // a shorter text gives what it has.
    const auto window = std::min<std::size_t>(
        pieces.size(), static_cast<std::size_t>(std::max(4 * std::max(policy.suffixWordCount, 0), 32)));
    evidence.suffixSearch = normalizedWords(cleaned(all.last(window)));
    evidence.count = pieces.size();
    return evidence;
}

// Codes words as numbers, canonically equivalent words alike.
class WordCoder {
public:
    std::vector<int> code(std::span<const std::string> words) {
        std::vector<int> out;
        out.reserve(words.size());
        // A known word keeps its number and a new one gets the current map size, so "a b a"
        // becomes 0 1 0.
        for (const auto& w : words) out.push_back(ids_.try_emplace(w, static_cast<int>(ids_.size())).first->second);
        return out;
    }

private:
    std::unordered_map<std::string, int, Text::CanonicalHash, Text::CanonicalEqual> ids_;
};

// Coverages and score keep their defaults of 1.0 and no reason is set, so missing evidence does
// not read as a bad result.
Assessment insufficientEvidence(const TranscriptCandidate& candidate) {
    Assessment a;
    a.backend = candidate.backend;
    a.status = Assessment::Status::insufficientEvidence;
    return a;
}

}  // namespace

// Strips the common start and end, which belong to some longest common subsequence, and runs the
// quadratic step only on the middle. For 1 2 3 4 against 1 3 2 4 one word is stripped on each
// side, the middles 2 3 and 3 2 share one, and the result is 3.
std::size_t longestCommonSubsequenceLength(std::span<const int> a, std::span<const int> b) {
    if (a.empty() || b.empty()) return 0;
    if (std::equal(a.begin(), a.end(), b.begin(), b.end())) return a.size();
    std::size_t leading = 0;
    while (leading < a.size() && leading < b.size() && a[leading] == b[leading]) ++leading;
    std::size_t trailing = 0;
    // Bounded by what the leading run left over, so no word is counted twice: 1 1 against 1 gives
    // leading 1 and trailing 0, not a length of 2.
    while (trailing < a.size() - leading && trailing < b.size() - leading &&
           a[a.size() - 1 - trailing] == b[b.size() - 1 - trailing])
        ++trailing;
    auto x = a.subspan(leading, a.size() - leading - trailing);
    auto y = b.subspan(leading, b.size() - leading - trailing);
    if (x.empty() || y.empty()) return leading + trailing;
    if (y.size() > x.size()) std::swap(x, y);  // one row over the shorter list
    std::vector<std::size_t> row(y.size() + 1, 0);
    for (const int wordX : x) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            // The single row is overwritten in place, so the old value is saved before the write
            // and becomes the diagonal for the next column.
            const std::size_t above = row[j];
            row[j] = wordX == y[j - 1] ? diagonal + 1 : std::max(above, row[j - 1]);
            diagonal = above;
        }
    }
    return leading + trailing + row.back();
}

// Both lists must go through the same coder, since only then do equal words get equal numbers.
std::size_t longestCommonSubsequenceLength(std::span<const std::string> a, std::span<const std::string> b) {
    WordCoder coder;
    const auto x = coder.code(a);
    const auto y = coder.code(b);
    return longestCommonSubsequenceLength(std::span<const int>(x), std::span<const int>(y));
}

// Scans left to right and jumps past each phrase it replaces, so phrases never overlap and the
// output is never longer than the input.
std::vector<std::string> normalizedWords(std::span<const std::string> words) {
    using TranscriptNumberNormalizer::PreparedWord;
    // Words are prepared on first use: most never start a number phrase.
    std::vector<PreparedWord> prepared(words.size());
    std::vector<bool> isPrepared(words.size(), false);
    // Fills the cache on demand. The vector keeps its size, so returned references and the span
    // taken below stay valid.
    auto preparedAt = [&](std::size_t k) -> const PreparedWord& {
        if (!isPrepared[k]) {
            prepared[k] = TranscriptNumberNormalizer::prepare(words[k]);
            isPrepared[k] = true;
        }
        return prepared[k];
    };

    std::vector<std::string> out;
    out.reserve(words.size());
    for (std::size_t i = 0; i < words.size();) {
        bool replaced = false;
        if (TranscriptNumberNormalizer::mayStartNumberPhrase(words[i])) {
            const std::size_t longest = std::min(words.size() - i, kLongestNumberPhrase);
            // A phrase of two or more words has a value only when every word may belong to one.
            std::size_t plausible = 0;
            while (plausible < longest && preparedAt(i + plausible).mayBelongToPhrase) ++plausible;
            preparedAt(i);
            // Counting down lets the longest phrase win: once "twenty five" has a value, "twenty"
            // alone is not tried. The lower bound of 1 still gives a single word its chance when
            // it may not belong to a longer phrase.
            for (std::size_t length = std::max<std::size_t>(std::min(longest, plausible), 1); length >= 1; --length) {
                const auto phrase = std::span<const PreparedWord>(prepared).subspan(i, length);
                if (auto value = TranscriptNumberNormalizer::canonicalValue(phrase)) {
                    out.push_back(std::move(*value));
                    i += length;
                    replaced = true;
                    break;
                }
            }
        }
        // A word that starts no phrase, or whose phrases have no value, passes through unchanged.
        if (!replaced) out.push_back(words[i++]);
    }
    return out;
}

// An odd cap gives the extra word to the tail: 8 words with a cap of 5 keep the first 2 and the
// last 3. A negative cap counts as 0.
std::vector<std::string> boundedAlignmentTokens(std::vector<std::string> words, int cap) {
    const auto limit = static_cast<std::size_t>(std::max(cap, 0));
    if (words.size() <= limit) return words;
    std::vector<std::string> out(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(limit / 2));
    out.insert(out.end(), words.end() - static_cast<std::ptrdiff_t>(limit - limit / 2), words.end());
    return out;
}

// The result can be shorter than the input, so match entries to candidates by backend, not by
// index.
std::vector<TranscriptCompletenessAssessment> assess(std::span<const TranscriptCandidate> candidates,
                                                     const TranscriptCompletenessPolicy& policy) {
    std::vector<const TranscriptCandidate*> usable;
    // The sanitized text serves only as a test for speech; the words measured later come from the
    // original text. The pointers refer into the caller's span.
    for (const auto& c : candidates)
        if (TranscriptHygiene::sanitized(c.text, TranscriptHygiene::StockPhrases::keep)) usable.push_back(&c);

    std::vector<Assessment> out;
    if (usable.empty()) return out;
    if (usable.size() == 1) {
        out.push_back(insufficientEvidence(*usable[0]));
        return out;
    }

    std::vector<TokenEvidence> evidence;
    evidence.reserve(usable.size());
    for (const auto* c : usable) evidence.push_back(tokenEvidence(c->text, policy));

    // The strict comparison keeps the earliest candidate when counts tie.
    std::size_t referenceIndex = 0;
    for (std::size_t k = 1; k < evidence.size(); ++k)
        if (evidence[k].count > evidence[referenceIndex].count) referenceIndex = k;
    const auto& reference = evidence[referenceIndex];

    // The reference has the highest count, so if it is too short the others are too. In tiny texts
    // a single word moves the ratios too far: 3 of 4 words is already 0.75, below the default
    // 0.76.
    if (reference.count < static_cast<std::size_t>(std::max(policy.minimumReferenceWords, 0))) {
        for (const auto* c : usable) out.push_back(insufficientEvidence(*c));
        return out;
    }

    WordCoder coder;
    const auto referenceAlignment = coder.code(reference.alignment);
    const std::size_t endingLength =
        std::min(reference.suffixSearch.size(), static_cast<std::size_t>(std::max(policy.suffixWordCount, 0)));
    const auto referenceEnding = coder.code(std::span<const std::string>(reference.suffixSearch).last(endingLength));
    const auto r = static_cast<double>(reference.count);
    const double minimumMissing = policy.minimumMissingWords;

    for (std::size_t k = 0; k < usable.size(); ++k) {
        const auto& mine = evidence[k];
        const auto a = static_cast<double>(mine.count);
        Assessment result;
        result.backend = usable[k]->backend;
        // The divisor guard matters only when the policy allows a reference of zero words.
        result.referenceCoverage = std::min(a / std::max(r, 1.0), 1.0);
        const double missing = std::max(r - a, 0.0);
        // Divided by the number of aligned reference words, not by r, because a long reference is
        // only sampled.
        result.orderedCoverage =
            static_cast<double>(longestCommonSubsequenceLength(std::span<const int>(coder.code(mine.alignment)),
                                                               std::span<const int>(referenceAlignment))) /
            std::max(static_cast<double>(referenceAlignment.size()), 1.0);
        // The ending may be matched with gaps: if 2 of 6 final words are found in order, the
        // coverage is 0.33, below the 0.5 limit used below.
        result.suffixCoverage =
            static_cast<double>(longestCommonSubsequenceLength(std::span<const int>(coder.code(mine.suffixSearch)),
                                                               std::span<const int>(referenceEnding))) /
            std::max(static_cast<double>(referenceEnding.size()), 1.0);

        using Reason = Assessment::Reason;
        // Needs both a low ratio and enough missing words. Under the default policy 12 of 20 words
        // (0.6, 8 missing) gives the reason, while 7 of 10 (0.7, 3 missing) does not.
        if (result.referenceCoverage < policy.moderateLengthRatio && missing >= minimumMissing)
            result.reasons.push_back(Reason::muchShorterThanPeers);
        if (result.orderedCoverage < policy.minimumOrderedCoverage) result.reasons.push_back(Reason::lowOrderedCoverage);
        if (result.suffixCoverage < 0.5 && missing >= minimumMissing) result.reasons.push_back(Reason::missingPeerEnding);
        const auto duration = usable[k]->audioDuration;
        // The duration is optional and is checked against the minimum before it divides. By
        // default, 12 words in 30 s make 0.4 words per second, which is below 0.45.
        const bool fewWords = duration && *duration >= policy.minimumDurationForRateSignal &&
                              a / *duration < policy.minimumPlausibleWordsPerSecond;
        if (fewWords) result.reasons.push_back(Reason::implausiblyFewWordsForAudio);

        // The weights add up to 1. Coverages of 0.5, 0.5 and 0 give 0.375, and the severe length
        // penalty lowers that to 0.325.
        double score = 0.35 * result.referenceCoverage + 0.40 * result.orderedCoverage + 0.25 * result.suffixCoverage;
        if (result.referenceCoverage < policy.severeLengthRatio) score -= 0.05;
        if (fewWords) score -= 0.05;
        score = std::min(score, 1.0);
        result.score = score >= 0 ? score : 0.0;  // also turns an undefined score into 0

        // The status depends on the number of reasons, not on the score, so one signal alone
        // leaves a transcript credible.
        result.status = result.reasons.size() >= 2 ? Assessment::Status::suspicious : Assessment::Status::credible;
        out.push_back(std::move(result));
    }
    return out;
}

}  // namespace TranscriptCompletenessAnalyzer

}  // namespace quorlane
