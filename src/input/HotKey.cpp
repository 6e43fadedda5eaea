/*
 * Turns a hotkey into text, JSON and a hash, and reads it back from JSON. The key is optional
 * throughout: text and JSON omit it when absent, while the hash records its absence.
 */
#include "input/HotKey.hpp"

#include <vector>

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

std::string HotKey::displayText() const {
    std::string out;
    for (const auto& token : modifiers.tokens()) {
        if (!out.empty()) out += " + ";
        out += token;
    }
    if (key) {
        // The separator needs something before it: key 49 alone gives "key 49", with control it
        // gives "control + key 49".
        if (!out.empty()) out += " + ";
        out += "key " + std::to_string(key->rawValue);
    }
    return out;
}

nlohmann::json HotKey::toJson() const {
    nlohmann::json out{{"modifiers", modifiers.tokens()}};
    if (key) out["key"] = key->toJson();
    return out;
}

std::expected<HotKey, JsonDecodeError> HotKey::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    HotKey out;
    readOptional(*reader, "key", out.key);
    std::vector<std::string> tokens;
    reader->strict("modifiers", tokens);
    // One check covers both fields and comes before token parsing, so tokens from a failed read
    // are never interpreted.
    if (reader->error()) return std::unexpected(*reader->error());
    auto parsed = Modifier::fromTokens(tokens);
    if (!parsed) return std::unexpected(JsonDecodeError{"modifiers", parsed.error().description()});
    out.modifiers = *parsed;
    return out;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::HotKey>::operator()(const quorlane::HotKey& hotKey) const noexcept {
    // Presence marker first, so a missing key never hashes like key code 0.
    std::size_t seed = hotKey.key ? 1 : 0;
    if (hotKey.key) quorlane::hashValue(seed, *hotKey.key);
    quorlane::hashValue(seed, hotKey.modifiers);
    return seed;
}
