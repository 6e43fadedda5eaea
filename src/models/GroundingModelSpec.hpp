#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "models/BackendCategory.hpp"
#include "models/ModelTechnicalDetails.hpp"

namespace quorlane {

// One grounding model the system knows.
struct GroundingModelSpec {
    // Catalogue id: "<repoID>:<fileName>" for a single-file model, else the repository id.
    std::string id;
    std::string repoID;  // Hugging Face repository id
    std::optional<std::string> fileName;
    std::string displayName;
    std::int64_t approxBytes = 0;
    bool runtimeSupported = false;  // whether this system can run the model
    BackendCategory runtime = BackendCategory::native;
    // The model's folder below the models directory, and its key for disk scans.
    std::optional<std::string> diskKey;
    std::optional<std::string> downloadURL;  // direct URL of the file

    // Keys equal the field names; "fileName", "diskKey" and "downloadURL" are written only when
    // present and may be missing, the others are required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<GroundingModelSpec, JsonDecodeError> fromJson(const nlohmann::json& value);

    // "GGUF" for a single .gguf file, else where it runs; size facts read from the names.
    ModelTechnicalDetails technicalDetails() const;

    bool operator==(const GroundingModelSpec&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::GroundingModelSpec> {
    std::size_t operator()(const quorlane::GroundingModelSpec& value) const noexcept;
};
