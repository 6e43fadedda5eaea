#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// How long each stage took that built one index entry, in milliseconds; absent when the stage
// did not run.
struct StageMetrics {
    std::optional<double> captureMs;
    std::optional<double> vurMs;
    std::optional<double> describeMs;
    std::optional<double> embedMs;

    // Sum of the present fields.
    double totalMs() const;
    bool isEmpty() const { return !captureMs && !vurMs && !describeMs && !embedMs; }
    // totalMs rounded half away from zero, as in "1234 ms".
    std::string totalText() const;
    // Absent for an absent value, else the rounded value as in "3 ms".
    static std::optional<std::string> msText(std::optional<double> ms);

    // Keys written only when present; every key optional when read, a wrong type fails.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<StageMetrics, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const StageMetrics&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::StageMetrics> {
    std::size_t operator()(const quorlane::StageMetrics& value) const noexcept;
};
