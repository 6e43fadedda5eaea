#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "base/JsonFwd.hpp"
#include "models/TextModelCatalog.hpp"
#include "models/TextModelSpec.hpp"
#include "net/APIEndpointConfig.hpp"
#include "rewrite/TranscriptRewritePreset.hpp"

namespace quorlane {

// Settings of the optional language-model rewrite of a finished dictation transcript.
struct TranscriptProcessingConfiguration {
    // Where the rewrite model runs: on this computer, an OpenAI-compatible server on this
    // machine, or a remote OpenAI-compatible service.
    enum class Backend {
        mlx,
        localAPI,
        remoteAPI,
    };

    static constexpr std::string_view transcriptPlaceholder = "{{transcript}}";
    static constexpr std::int64_t minimumMaxTokens = 64;
    static constexpr std::int64_t maximumMaxTokens = 8192;

    // The prompts of the default rewrite preset, fixed on first use.
    static const std::string& defaultSystemPrompt();
    static const std::string& defaultUserPromptTemplate();
    // The system prompt older settings files carry; decoding moves it to the default preset's prompts.
    static const std::string& builtinCleanupPrompt();

    bool enabled = false;
    Backend backend = Backend::mlx;
    std::string modelID{TextModelCatalog::defaultRepoID};  // used with mlx
    APIEndpointConfig api;
    std::string systemPrompt = defaultSystemPrompt();
    std::string userPromptTemplate = defaultUserPromptTemplate();
    // The preset whose prompts the two prompt fields hold, when one does.
    std::optional<std::string> selectedPresetID = defaultSelectedPresetID();
    std::vector<TranscriptRewritePreset> userPromptPresets;
    std::vector<TextModelSpec> customModels;
    std::int64_t maxTokens = 1024;
    double temperature = 0.0;
    double topP = 1.0;
    double repetitionPenalty = 1.0;
    double timeout = 60.0;  // seconds

    static const TranscriptProcessingConfiguration& defaultValue();

    // With no preset selected, selects the preset (built-in first, then the user's) whose prompts
    // equal the two prompt fields, if any; a selected id is kept unchecked. Use it on a value
    // built from chosen prompts, as a settings editor does.
    TranscriptProcessingConfiguration derivingSelectedPresetID() const;

    // Normalises the user's presets and custom models, re-derives the selected preset and clamps
    // the numbers; prompts, model id and endpoint pass unchanged. Total; never logs.
    TranscriptProcessingConfiguration validated() const;
    bool isValid() const { return validated() == *this; }

    // The user message for one transcript. The placeholder is replaced in one pass, so a
    // transcript that itself contains "{{transcript}}" is inserted as it is.
    std::string renderedUserPrompt(std::string_view transcript) const;

    nlohmann::json toJson() const;
    // Strict keys ("enabled", "modelID", the prompts, "selectedPresetID" and the numbers) fail
    // the section on a wrong type. "backend" and "api" fall back to their defaults; an unreadable
    // element of "userPromptPresets" or "customModels" is dropped alone (and logged by index).
    // The preset is then derived again, moving the old built-in cleanup prompt to the default
    // preset's prompts. Does not validate.
    [[nodiscard]]
    static std::expected<TranscriptProcessingConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const TranscriptProcessingConfiguration&) const = default;

private:
    static std::optional<std::string> defaultSelectedPresetID();
};

template <>
struct EnumNames<TranscriptProcessingConfiguration::Backend> {
    using Backend = TranscriptProcessingConfiguration::Backend;
    static constexpr std::array entries{
        std::pair{Backend::mlx, std::string_view("mlx")},
        std::pair{Backend::localAPI, std::string_view("localAPI")},
        std::pair{Backend::remoteAPI, std::string_view("remoteAPI")},
    };
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::TranscriptProcessingConfiguration> {
    std::size_t operator()(const quorlane::TranscriptProcessingConfiguration& value) const noexcept;
};
