/*
 * Converts a conversation handle to and from a JSON object with the single key "raw", whose string
 * is carried over as it stands.
 */
#include "inference/ConversationToken.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json ConversationToken::toJson() const { return {{"raw", raw}}; }

std::expected<ConversationToken, JsonDecodeError> ConversationToken::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ConversationToken out;
    reader->required("raw", out.raw);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
