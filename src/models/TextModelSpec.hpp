#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "models/ModelTechnicalDetails.hpp"

namespace quorlane {

// One on-device text model that can rewrite a dictation transcript.
struct TextModelSpec {
    std::string repoID;  // Hugging Face repository id, owner/name; identifies the model
    std::string displayName;
    std::int64_t approxBytes = 0;
    bool runtimeSupported = false;
    std::optional<std::string> modelType;  // the repository's declared model type; built-in rows have none

    // Parameters and quantisation read from the display name and the repository id; "MLX text".
    ModelTechnicalDetails technicalDetails() const;

    nlohmann::json toJson() const;
    // "repoID", "displayName", "approxBytes" and "runtimeSupported" are required; "modelType" may be missing.
    [[nodiscard]] static std::expected<TextModelSpec, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const TextModelSpec&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::TextModelSpec> {
    std::size_t operator()(const quorlane::TextModelSpec& value) const noexcept;
};
