#pragma once

#include <expected>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// The reply of an audio transcription; further keys ("language", "duration", …) are ignored.
struct TranscriptionResponse {
    std::string text;

    nlohmann::ordered_json toJson() const;
    [[nodiscard]] static std::expected<TranscriptionResponse, JsonDecodeError> fromJson(const nlohmann::json& value);
    bool operator==(const TranscriptionResponse&) const = default;
};

}  // namespace quorlane
