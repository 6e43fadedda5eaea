#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// One distinct reading at a contested position of the consensus.
struct ConsensusAlternative {
    std::string text;  // as the first (fastest) engine wrote it; empty for a deletion or no insertion
    std::vector<SpeechToTextBackend> backends;  // the engines that read it, fastest first

    bool operator==(const ConsensusAlternative& other) const;  // texts by canonical equivalence
};

// The vote at one position with two or more distinct readings.
struct ConsensusDecision {
    enum class Kind { word, insertion };

    Kind kind = Kind::word;
    int pivotSlot = 0;         // the pivot word's number, or the gap's (gap g lies before pivot word g)
    std::string selectedText;  // the winning reading, or the pivot's when none won
    int requiredVotes = 0;     // strict majority: half the engines, rounded down, plus one
    bool resolvedByMajority = false;
    bool changedPivot = false;
    std::vector<ConsensusAlternative> alternatives;  // most votes first

    bool operator==(const ConsensusDecision& other) const;
};

// A transcript composed word by word from what a strict majority of the trusted engines heard.
struct ConsensusTranscript {
    std::string text;
    double confidence = 1.0;  // share of contested positions that a majority resolved
    std::vector<SpeechToTextBackend> contributingBackends;  // every engine that voted, fastest first
    int appliedDecisionCount = 0;     // positions where the majority changed the pivot
    int unresolvedDecisionCount = 0;  // contested positions no reading won
    std::vector<ConsensusDecision> decisions;  // in position order

    bool operator==(const ConsensusTranscript& other) const;
};

template <>
struct EnumNames<ConsensusDecision::Kind> {
    using E = ConsensusDecision::Kind;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{
        {E::word, "word"},
        {E::insertion, "insertion"},
    }};
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::ConsensusAlternative> {
    std::size_t operator()(const quorlane::ConsensusAlternative& value) const noexcept;
};
template <>
struct std::hash<quorlane::ConsensusDecision> {
    std::size_t operator()(const quorlane::ConsensusDecision& value) const noexcept;
};
template <>
struct std::hash<quorlane::ConsensusTranscript> {
    std::size_t operator()(const quorlane::ConsensusTranscript& value) const noexcept;
};
