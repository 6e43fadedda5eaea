#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "transcript/SpeechErrorScore.hpp"

namespace quorlane {

// One transcription of the speech benchmark: one engine, one case, one run. A record has either
// an error or both texts with all three scores.
struct SpeechBenchmarkRun {
    std::string fixture;  // the case's id
    std::string backend;  // the engine's own backend, as stored ("appleSpeechAnalyzer", ...)
    int run = 0;          // from 0, warm-up runs first
    bool warmup = false;
    double audioSeconds = 0;
    double preparationSeconds = 0;  // the same in every record of one engine
    double finalSeconds = 0;        // from the start of the run to the end of the clean-up
    std::optional<std::string> rawHypothesis;        // as the engine returned it
    std::optional<std::string> processedHypothesis;  // after clean-up and transforms
    std::optional<SpeechErrorScore> rawWER;
    std::optional<SpeechErrorScore> processedWER;
    std::optional<SpeechErrorScore> processedCER;
    std::optional<std::string> error;

    // Absent values are left out.
    nlohmann::json toJson() const;
    // The seven non-optional keys are required.
    [[nodiscard]] static std::expected<SpeechBenchmarkRun, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const SpeechBenchmarkRun&) const = default;
};

}  // namespace quorlane
