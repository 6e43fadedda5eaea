#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "base/ParsedURL.hpp"
#include "models/BackendCategory.hpp"
#include "models/ModelModality.hpp"
#include "models/ModelTechnicalDetails.hpp"

namespace quorlane {

// One catalogue entry for a model or a backend. The id is its identity (see ModelCatalog for
// the scheme). An endpoint's key never enters a descriptor.
struct ModelDescriptor {
    std::string id;
    std::string displayName;
    ModelModality modality = ModelModality::speechToText;
    BackendCategory category = BackendCategory::system;
    std::int64_t expectedBytes = 0;     // expected download size; 0 for built-in and API entries
    std::optional<ParsedURL> endpoint;  // the API base URL; only API entries carry one
    // The directory-name key that finds the model's files in the models directory.
    std::optional<std::string> diskKey;
    std::optional<ModelTechnicalDetails> technicalDetails;
    bool isUserManaged = false;  // a text model the user added

    // Runs in this process: no endpoint and not an API category.
    bool isInProcess() const { return !endpoint && !isAPICategory(category); }

    // "endpoint", "diskKey" and "technicalDetails" are written only when present and may be
    // missing; the other six keys are required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<ModelDescriptor, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ModelDescriptor&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::ModelDescriptor> {
    std::size_t operator()(const quorlane::ModelDescriptor& value) const noexcept;
};
