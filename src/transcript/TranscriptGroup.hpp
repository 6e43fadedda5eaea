#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "models/SpeechToTextBackend.hpp"
#include "transcript/ConsensusTranscript.hpp"

namespace quorlane {

// One row of a multi-engine comparison: the engines that said the same words, or the consensus.
struct TranscriptGroup {
    enum class Kind { engine, consensus };
    enum class Quality { credible, suspicious };

    std::vector<SpeechToTextBackend> backends;  // fastest first; for the consensus, every engine that voted
    std::string text;
    double fastestElapsed = 0;  // seconds; for the consensus, the fastest of all candidates
    Kind kind = Kind::engine;
    Quality quality = Quality::credible;
    std::optional<std::string> warning;                    // suspicious groups only
    std::optional<ConsensusTranscript> consensusEvidence;  // the consensus group only

    // "Consensus", or the engines' display names joined with ", ".
    std::string displayNames() const;

    bool operator==(const TranscriptGroup& other) const;  // texts by canonical equivalence
};

template <>
struct EnumNames<TranscriptGroup::Kind> {
    using E = TranscriptGroup::Kind;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{
        {E::engine, "engine"},
        {E::consensus, "consensus"},
    }};
};

template <>
struct EnumNames<TranscriptGroup::Quality> {
    using E = TranscriptGroup::Quality;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{
        {E::credible, "credible"},
        {E::suspicious, "suspicious"},
    }};
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::TranscriptGroup> {
    std::size_t operator()(const quorlane::TranscriptGroup& group) const noexcept;
};
