#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/config/APIEndpointConfig.hpp"

namespace quorlane {

// Temporary: the rewrite settings as the chooser and the review panel hand them back, with the
// rewrite section's own field names. The dictation session only carries this value and compares
// it; when the rewrite settings section lands, every use of this name becomes that type and this
// file goes away. The preset list and the custom model list are left out until then.
struct TranscriptProcessingConfigurationStandIn {
    enum class Backend {
        mlx,        // on-device model
        localAPI,   // OpenAI-compatible endpoint on this machine
        remoteAPI,  // OpenAI-compatible endpoint anywhere
    };

    bool enabled = false;
    Backend backend = Backend::mlx;
    std::string modelID = "mlx-community/Qwen3-1.7B-4bit";
    APIEndpointConfig api;
    std::string systemPrompt;
    std::string userPromptTemplate;
    std::optional<std::string> selectedPresetID;
    std::int64_t maxTokens = 1024;
    double temperature = 0.0;
    double topP = 1.0;
    double repetitionPenalty = 1.0;
    double timeout = 60.0;  // seconds

    bool operator==(const TranscriptProcessingConfigurationStandIn&) const = default;
};

}  // namespace quorlane
