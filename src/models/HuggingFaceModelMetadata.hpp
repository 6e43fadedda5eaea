#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.hpp"
#include "base/JsonFwd.hpp"

namespace quorlane {

// One model record of a Hub model search. Only the keys below are read; the rest is ignored.
// A missing key or a null reads as absent. A wrongly typed "id", "pipeline_tag", "private",
// "disabled", "usedStorage", "createdAt", "lastModified", "downloads" or "likes" fails the record;
// malformed "tags", "config", "safetensors", "siblings" and "gated" fall back quietly.
struct HuggingFaceModelMetadata {
    struct Configuration {
        struct Quantization {
            std::optional<std::int64_t> bits;  // a wrongly typed "bits" drops the whole object
            bool operator==(const Quantization&) const = default;
        };
        std::optional<std::string> modelType;  // "model_type"; a wrongly typed one drops the configuration
        std::vector<std::string> architectures;
        std::optional<Quantization> quantization;
        std::optional<Quantization> quantizationConfig;  // "quantization_config"
        bool operator==(const Configuration&) const = default;
    };
    // The Hub's summary of the safetensors weights: parameter counts, in all and by data type.
    struct SafeTensors {
        std::optional<std::int64_t> total;
        std::optional<std::map<std::string, std::int64_t>> parameters;
        bool operator==(const SafeTensors&) const = default;
    };
    // One file of the repository.
    struct Sibling {
        std::string fileName;  // "rfilename", the path inside the repository
        std::optional<std::int64_t> size;
        bool operator==(const Sibling&) const = default;
        [[nodiscard]] static std::expected<Sibling, JsonDecodeError> fromJson(const nlohmann::json& value);
    };

    std::string id;
    std::optional<std::string> pipelineTag;  // "pipeline_tag"
    std::vector<std::string> tags;
    std::optional<bool> privateModel;  // "private"
    std::optional<bool> disabled;
    std::optional<std::int64_t> usedStorage;
    std::optional<Configuration> config;
    std::optional<SafeTensors> safetensors;
    std::vector<Sibling> siblings;
    std::optional<WallTime> createdAt;
    std::optional<WallTime> lastModified;
    std::optional<std::int64_t> downloads;
    std::optional<std::int64_t> likes;
    bool isGated = false;  // "gated": a boolean, or a text such as "auto" or "manual"

    [[nodiscard]] static std::expected<HuggingFaceModelMetadata, JsonDecodeError> fromJson(const nlohmann::json& value);
    // The search reply: an array of records; one failing record fails the whole list.
    [[nodiscard]]
    static std::expected<std::vector<HuggingFaceModelMetadata>, JsonDecodeError> listFromJson(const nlohmann::json& value);

    // An internet date-time with fractional seconds ("2024-05-01T10:00:00.123Z") or without.
    static std::optional<WallTime> parseDate(std::string_view text);

    bool operator==(const HuggingFaceModelMetadata&) const = default;
};

}  // namespace quorlane
