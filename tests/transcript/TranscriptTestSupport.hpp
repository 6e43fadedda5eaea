/*
 * Gives transcript tests short ways to build candidates and filler text, and readable backend
 * names in failure messages.
 */
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "transcript/TranscriptCandidate.hpp"

namespace quorlane {

// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of the
// enum.
inline void PrintTo(SpeechToTextBackend backend, std::ostream* os) { *os << enumName(backend); }

}  // namespace quorlane

namespace quorlane::test {

inline TranscriptCandidate candidate(SpeechToTextBackend backend, std::string text, double elapsed = 1.0,
                                     std::optional<double> audioDuration = std::nullopt) {
    return TranscriptCandidate{backend, std::move(text), elapsed, audioDuration, std::nullopt};
}

// "<prefix>1 <prefix>2 ... <prefix>count": distinct words that spell no number.
inline std::string numberedWords(const std::string& prefix, int first, int last) {
    std::string out;
    // Both ends are included: first 3 and last 5 give three words. If first exceeds last, the
    // result is empty.
    for (int k = first; k <= last; ++k) {
        if (!out.empty()) out += ' ';
        out += prefix + std::to_string(k);
    }
    return out;
}

}  // namespace quorlane::test
