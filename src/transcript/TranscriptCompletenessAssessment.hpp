#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// How complete one engine's transcript looks against its peers.
struct TranscriptCompletenessAssessment {
    enum class Status { credible, suspicious, insufficientEvidence };
    enum class Reason { muchShorterThanPeers, lowOrderedCoverage, missingPeerEnding, implausiblyFewWordsForAudio };

    SpeechToTextBackend backend = SpeechToTextBackend::appleSpeechAnalyzer;
    Status status = Status::insufficientEvidence;
    double referenceCoverage = 1.0;  // word count against the reference's, at most 1
    double orderedCoverage = 1.0;    // share of the reference's words found in the same order
    double suffixCoverage = 1.0;     // share of the reference's ending found at the end
    double score = 1.0;
    std::vector<Reason> reasons;     // in case order

    // The warning shown for a suspicious transcript; none otherwise.
    std::optional<std::string> userFacingReason() const;

    bool operator==(const TranscriptCompletenessAssessment&) const = default;
};

template <>
struct EnumNames<TranscriptCompletenessAssessment::Status> {
    using E = TranscriptCompletenessAssessment::Status;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::credible, "credible"},
        {E::suspicious, "suspicious"},
        {E::insufficientEvidence, "insufficientEvidence"},
    }};
};

template <>
struct EnumNames<TranscriptCompletenessAssessment::Reason> {
    using E = TranscriptCompletenessAssessment::Reason;
    static constexpr std::array<std::pair<E, std::string_view>, 4> entries{{
        {E::muchShorterThanPeers, "muchShorterThanPeers"},
        {E::lowOrderedCoverage, "lowOrderedCoverage"},
        {E::missingPeerEnding, "missingPeerEnding"},
        {E::implausiblyFewWordsForAudio, "implausiblyFewWordsForAudio"},
    }};
};

}  // namespace quorlane
