#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Clock.hpp"
#include "models/TextModelSpec.hpp"

namespace quorlane {

// One repository of a Hub search as the browser shows it, with the verdict whether the on-device
// text runtime can run it. Identified in lists by `repoID`.
struct HuggingFaceTextModelCandidate {
    std::string repoID;       // the record's id, trimmed
    std::string displayName;  // the last non-empty "/" piece of the id
    std::optional<std::string> modelType;  // lowercased
    std::int64_t approxBytes = 0;          // best known download size; 0 when none is known
    std::optional<std::int64_t> weightBytes;  // bytes of the ".safetensors" files, when known and positive
    std::optional<std::string> parameters;    // "1.7B", "350M"
    std::optional<std::string> quantization;  // "4-bit"
    std::optional<std::string> architecture;
    bool sizeIsRepositoryStorage = false;  // `approxBytes` is the Hub's storage figure, not a sum of files
    std::optional<WallTime> createdAt;
    std::optional<WallTime> lastModified;
    std::optional<std::int64_t> downloads;
    std::optional<std::int64_t> likes;
    std::optional<std::string> incompatibilityReason;  // absent when compatible

    bool isCompatible() const { return !incompatibilityReason.has_value(); }
    // The custom text model a compatible candidate becomes; none for an incompatible one.
    std::optional<TextModelSpec> catalogSpec() const;

    bool operator==(const HuggingFaceTextModelCandidate&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::HuggingFaceTextModelCandidate> {
    std::size_t operator()(const quorlane::HuggingFaceTextModelCandidate& value) const noexcept;
};
