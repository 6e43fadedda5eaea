#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "base/JsonFwd.hpp"
#include "rewrite/TranscriptRewriteIntensity.hpp"
#include "rewrite/TranscriptRewritePresetCategory.hpp"

namespace quorlane {

// A named pair of prompts for the language-model rewrite of a transcript. Built-in presets come
// from the bundled catalogue (their system prompt fully composed); the user's own live in the
// transcript processing settings.
struct TranscriptRewritePreset {
    std::string id;  // built-in ids begin with "rewrite."
    std::string name;
    std::string summary;
    TranscriptRewritePresetCategory category = TranscriptRewritePresetCategory::custom;
    TranscriptRewriteIntensity intensity = TranscriptRewriteIntensity::balanced;
    std::string systemPrompt;
    std::string userPromptTemplate;  // holds "{{transcript}}"
    bool builtin = false;

    nlohmann::json toJson() const;
    // "id", "name", "summary", "category", "systemPrompt" and "userPromptTemplate" are required;
    // a missing "intensity" reads as balanced and a missing "builtin" as false. An unknown
    // category or intensity fails.
    [[nodiscard]] static std::expected<TranscriptRewritePreset, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const TranscriptRewritePreset&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::TranscriptRewritePreset> {
    std::size_t operator()(const quorlane::TranscriptRewritePreset& value) const noexcept;
};
