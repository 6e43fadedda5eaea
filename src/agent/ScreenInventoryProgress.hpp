#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// How far the building of an inventory has come, for the panel's loading view.
struct ScreenInventoryProgress {
    std::string title;
    std::string detail;
    std::int64_t completedUnits = 0;
    std::int64_t totalUnits = 0;
    std::optional<std::int64_t> itemCount;  // items found so far, when the producer counts them

    ScreenInventoryProgress() = default;
    // Negative unit counts are raised to 0 (decoded reports keep what they say).
    ScreenInventoryProgress(std::string title, std::string detail, std::int64_t completedUnits, std::int64_t totalUnits,
                            std::optional<std::int64_t> itemCount);

    // None when totalUnits is 0 or less; otherwise completed / total held to 0...1.
    std::optional<double> fractionCompleted() const;

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<ScreenInventoryProgress, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ScreenInventoryProgress&) const = default;
};

// Why an inventory could not be built.
struct ScreenInventoryError {
    enum class Kind {
        missingImageData,  // the observation holds no captured image
    };
    Kind kind = Kind::missingImageData;

    static ScreenInventoryError missingImageData() { return {Kind::missingImageData}; }
    std::string description() const { return "screen inventory requires a captured image"; }

    bool operator==(const ScreenInventoryError&) const = default;
};

}  // namespace quorlane
