#pragma once

// JSON helpers shared by the window-search records; include from .cpp files only.

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "base/Clock.hpp"
#include "base/Json.hpp"

namespace quorlane::record_json {

// A missing key or null leaves the field absent; a present value must decode (strictly).
template <class T>
void optionalField(JsonObjectReader& reader, std::string_view key, std::optional<T>& out) {
    if (!reader.has(key)) return;
    T value{};
    reader.strict(key, value);
    if (!reader.error()) out = std::move(value);
}

template <class T>
void putOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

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
