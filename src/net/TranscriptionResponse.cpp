/*
 * Converts a transcription reply to and from JSON; a value that cannot be opened as an object
 * comes back as the reader's error in the result.
 */
#include "net/TranscriptionResponse.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::ordered_json TranscriptionResponse::toJson() const { return nlohmann::ordered_json{{"text", text}}; }

std::expected<TranscriptionResponse, JsonDecodeError> TranscriptionResponse::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    TranscriptionResponse out;
    reader->required("text", out.text);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
