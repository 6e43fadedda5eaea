/*
 * Converts a chord to and from its JSON object through the modifier token list, giving up at the
 * first failure.
 */
#include "input/Chord.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json Chord::toJson() const {
    return nlohmann::json{{"modifiers", modifiers.tokens()}};
}

std::expected<Chord, JsonDecodeError> Chord::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    std::vector<std::string> tokens;
    reader->required("modifiers", tokens);
    if (reader->error()) return std::unexpected(*reader->error());
    auto parsed = Modifier::fromTokens(tokens);
    // A token failure is reported under the field's name, keeping the parser's own description as
    // the detail.
    if (!parsed) return std::unexpected(JsonDecodeError{"modifiers", parsed.error().description()});
    return Chord(*parsed);
}

}  // namespace quorlane
