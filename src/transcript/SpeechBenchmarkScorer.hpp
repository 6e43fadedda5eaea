#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "transcript/SpeechErrorScore.hpp"

namespace quorlane {

// Word and character error counts of a transcript against its reference, and the statistics the
// speech benchmark compares engines with. Tokens match when canonically equivalent; nothing else is
// normalised (no case folding, punctuation stays).
namespace SpeechBenchmarkScorer {

// Tokens are the pieces between Unicode white space.
SpeechErrorScore words(std::string_view reference, std::string_view hypothesis);
// Tokens are user-perceived characters, spaces and punctuation included.
SpeechErrorScore characters(std::string_view reference, std::string_view hypothesis);

// Nearest-rank percentile; none for no values or a fraction that is not a number.
std::optional<double> percentile(std::vector<double> values, double fraction);

// A 95 % paired bootstrap interval of the mean of candidate − baseline, lower bound first; none
// when the arrays are empty, differ in length or hold a value that is not finite. Deterministic:
// the generator always starts from the same seed. `resamples` is held to 100 ... 10,000.
std::optional<std::array<double, 2>> pairedInterval(const std::vector<double>& baseline,
                                                    const std::vector<double>& candidate, int resamples);

// The generator's fixed seed: the bytes of "QUORLANE", the first letter most significant.
inline constexpr unsigned long long bootstrapSeed = 0x51554F524C414E45ULL;

}  // namespace SpeechBenchmarkScorer

}  // namespace quorlane
