#pragma once

// JSON helpers shared by the window-search records (numbers and timestamps); include from .cpp
// files only.

#include <chrono>
#include <optional>

#include "base/Clock.hpp"
#include "base/Json.hpp"

namespace quorlane::record_json {

inline void putOptionalNumber(nlohmann::json& object, const char* key, const std::optional<double>& value) {
    if (value) object[key] = jsonNumber(*value);
}

// Timestamps travel as seconds since the Unix epoch.
inline nlohmann::json encodeTime(WallTime time) {
    return jsonNumber(std::chrono::duration<double>(time.time_since_epoch()).count());
}

struct TimeCodec {
    WallTime time{};
    [[nodiscard]] static std::expected<TimeCodec, JsonDecodeError> fromJson(const nlohmann::json& value) {
        if (!value.is_number()) return std::unexpected(JsonDecodeError::typeMismatch("a number", value));
        const double seconds = value.get<double>();
        if (!std::isfinite(seconds) || std::abs(seconds) > 1e11)
            return std::unexpected(JsonDecodeError{"", "timestamp out of range"});
        return TimeCodec{WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds)))};
    }
};

}  // namespace quorlane::record_json
