#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "transcript/TranscriptCandidate.hpp"
#include "transcript/TranscriptCompletenessAssessment.hpp"
#include "transcript/TranscriptCompletenessPolicy.hpp"

namespace quorlane {

// Compares every usable transcript of one recording with the longest of them and reports how much of
// it each covers, whether it has its ending and whether it has plausibly many words for its audio.
// Pure functions; any thread.
namespace TranscriptCompletenessAnalyzer {

// One assessment per candidate that holds speech, in input order.
std::vector<TranscriptCompletenessAssessment> assess(
    std::span<const TranscriptCandidate> candidates,
    const TranscriptCompletenessPolicy& policy = TranscriptCompletenessPolicy::defaultValue());

// Length of the longest common subsequence of two word lists; canonically equivalent words are
// equal.
std::size_t longestCommonSubsequenceLength(std::span<const std::string> a, std::span<const std::string> b);
// The same over words already coded as numbers.
std::size_t longestCommonSubsequenceLength(std::span<const int> a, std::span<const int> b);

// Lower-cased, punctuation-trimmed words with every number phrase of up to 20 words replaced by its
// canonical value, longest phrase first ("twenty five" and "25" both become "cardinal:25"). The
// words hold no white space.
std::vector<std::string> normalizedWords(std::span<const std::string> words);

// At most `cap` words: a longer list keeps its first cap/2 and its last cap - cap/2 words.
std::vector<std::string> boundedAlignmentTokens(std::vector<std::string> words, int cap);

}  // namespace TranscriptCompletenessAnalyzer

}  // namespace quorlane
