/*
 * Converts a window description to and from a JSON object with the keys text and confidence, both
 * required on reading, and hashes the same two fields.
 */
#include "inference/WindowDescription.hpp"

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

nlohmann::json WindowDescription::toJson() const {
    return nlohmann::json{{"text", text}, {"confidence", jsonNumber(confidence)}};
}

std::expected<WindowDescription, JsonDecodeError> WindowDescription::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WindowDescription out;
    reader->required("text", out.text);
    reader->required("confidence", out.confidence);
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::WindowDescription>::operator()(const quorlane::WindowDescription& value) const noexcept {
    std::size_t seed = std::hash<std::string>{}(value.text);
    // 0.0 and -0.0 compare equal but differ in their bits, so a hash of the raw bits could
    // separate equal values.
    quorlane::hashCombine(seed, quorlane::hashDouble(value.confidence));
    return seed;
}
