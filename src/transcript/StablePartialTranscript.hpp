#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "transcript/PartialTranscriptPresentation.hpp"

namespace quorlane {

// Compares each new partial with the one before and commits the leading words that stayed the
// same and are not among the newest `tailWords` words. One per recording; a plain value.
class StablePartialTranscript {
public:
    // `limit` is held to 64...16384 characters, `tailWords` to at least 1.
    StablePartialTranscript(int limit, int tailWords);

    // None for a partial that is empty once trimmed; then nothing changes.
    std::optional<PartialTranscriptPresentation> update(std::string_view partial);

    const std::string& previous() const { return previous_; }
    int limit() const { return limit_; }
    int tailWords() const { return tailWords_; }

private:
    std::string previous_;
    int limit_;
    int tailWords_;
};

}  // namespace quorlane
