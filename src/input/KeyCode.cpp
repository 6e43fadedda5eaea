/*
 * Converts a key to and from a one-field JSON object; a value the reader cannot open returns its
 * error before any field is read.
 */
#include "input/KeyCode.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json KeyCode::toJson() const { return nlohmann::json{{"rawValue", rawValue}}; }

std::expected<KeyCode, JsonDecodeError> KeyCode::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    KeyCode out;
    reader->required("rawValue", out.rawValue);
    return reader->finish(out);
}

}  // namespace quorlane
