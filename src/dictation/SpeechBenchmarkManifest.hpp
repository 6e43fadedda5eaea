#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/JsonFwd.hpp"
#include "dictation/SpeechBenchmarkCase.hpp"

namespace quorlane {

// A fixture set of the speech benchmark: recordings whose correct text is known.
struct SpeechBenchmarkManifest {
    struct Fixture {
        std::string id;         // becomes the case's id and the run record's fixture
        std::string audioPath;  // relative paths count from the manifest's folder
        std::string reference;  // the correct transcript
        std::optional<std::vector<std::string>> tags;

        nlohmann::json toJson() const;
        // id, audioPath and reference are required; tags optional; unknown keys ignored.
        [[nodiscard]] static std::expected<Fixture, JsonDecodeError> fromJson(const nlohmann::json& value);
        bool operator==(const Fixture&) const = default;
    };

    int version = 1;
    std::string provenance;  // where the fixtures come from
    std::vector<Fixture> fixtures;

    nlohmann::json toJson() const;
    // Every field is required; a missing or mistyped one fails the whole manifest.
    [[nodiscard]] static std::expected<SpeechBenchmarkManifest, JsonDecodeError> fromJson(const nlohmann::json& value);

    // Reads a manifest file.
    [[nodiscard]] static std::expected<SpeechBenchmarkManifest, std::string> load(const std::filesystem::path& file);
    // The benchmark cases of the fixtures, in order: each audio file (WAV) read and brought to
    // 16000 Hz mono. Relative audio paths count from `baseDirectory`. Fails on the first fixture
    // whose audio cannot be read, naming it.
    [[nodiscard]]
    std::expected<std::vector<SpeechBenchmarkCase>, std::string> cases(const std::filesystem::path& baseDirectory) const;

    bool operator==(const SpeechBenchmarkManifest&) const = default;
};

}  // namespace quorlane
