#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "base/JsonFwd.hpp"
#include "models/HuggingFaceModelMetadata.hpp"

namespace quorlane {

// The reply of one repository-details request (asked with blob information, so files carry sizes).
struct HuggingFaceRepositoryDetails {
    std::optional<std::int64_t> usedStorage;  // a wrongly typed one fails the details
    std::vector<HuggingFaceModelMetadata::Sibling> siblings;  // malformed: empty

    [[nodiscard]]
    static std::expected<HuggingFaceRepositoryDetails, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const HuggingFaceRepositoryDetails&) const = default;
};

}  // namespace quorlane
