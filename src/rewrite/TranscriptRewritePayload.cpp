/*
 * Decodes the model's structured reply strictly, returning an error instead of throwing when the
 * shape is wrong.
 */
#include "rewrite/TranscriptRewritePayload.hpp"

#include "base/Json.hpp"

namespace quorlane {

std::expected<TranscriptRewritePayload, JsonDecodeError> TranscriptRewritePayload::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(JsonDecodeError::typeMismatch("an object", value));
    // Both tests are needed: {"transcript":"a","note":"b"} fails on size, {"text":"a"} on the key.
    // After them at() cannot throw.
    if (value.size() != 1 || !value.contains("transcript"))
        return std::unexpected(JsonDecodeError{"", "invalidSchema: the only key must be \"transcript\""});
    const auto& transcript = value.at("transcript");
    if (!transcript.is_string())
        return std::unexpected(JsonDecodeError::typeMismatch("a string", transcript).within("transcript"));
    return TranscriptRewritePayload{transcript.get<std::string>()};
}

}  // namespace quorlane
