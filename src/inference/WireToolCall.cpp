/*
 * Converts a tool call to a two-key JSON object and back; the arguments travel as a string and are
 * not parsed here, so malformed argument text passes this decoding.
 */
#include "inference/WireToolCall.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json WireToolCall::toJson() const { return {{"name", name}, {"argumentsJSON", argumentsJSON}}; }

std::expected<WireToolCall, JsonDecodeError> WireToolCall::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WireToolCall out;
    reader->required("name", out.name);
    reader->required("argumentsJSON", out.argumentsJSON);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
