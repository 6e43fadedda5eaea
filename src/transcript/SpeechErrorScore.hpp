#pragma once

#include <expected>
#include <optional>

#include "base/JsonFwd.hpp"

namespace quorlane {

// The errors of one transcript against its reference, in words or in characters.
struct SpeechErrorScore {
    int referenceUnits = 0;  // reference tokens
    int substitutions = 0;
    int deletions = 0;
    int insertions = 0;
    // The alignment deletes the last reference token: the hypothesis lost the end of the utterance.
    bool finalReferenceTokenDeleted = false;

    int errors() const { return substitutions + deletions + insertions; }
    // errors / referenceUnits; none without reference tokens. May exceed 1 (many insertions).
    std::optional<double> rate() const;

    nlohmann::json toJson() const;
    // Every key is required.
    [[nodiscard]] static std::expected<SpeechErrorScore, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const SpeechErrorScore&) const = default;
};

}  // namespace quorlane
