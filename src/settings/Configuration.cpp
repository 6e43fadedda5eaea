/*
 * Brings a settings value into its allowed ranges, converts it to and from JSON and hashes it,
 * leaving the inside of each section to that section's own functions. Decoding lays the members it
 * can read over the defaults and does not clamp, so a decoded value still has to go through
 * validated(). A field added to the struct needs its own line in toJson, fromJson and the hash,
 * while the defaulted equality takes it in by itself.
 */
#include "settings/Configuration.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "settings/FeatureConfiguration.hpp"

namespace quorlane {

static_assert(FeatureConfiguration<SpeechToTextConfiguration>);
static_assert(FeatureConfiguration<WindowSearchConfiguration>);
static_assert(FeatureConfiguration<AgentConfiguration>);

namespace {

// [width, height]; further elements are ignored.
std::optional<Size> decodeSize(const nlohmann::json& value) {
    // The size test comes before the indexing, since reading past the end of a const JSON array is
    // undefined. [800, 600, 1] gives 800 by 600; [800] and ["800", 600] give none.
    if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
    return Size{value[0].get<double>(), value[1].get<double>()};
}

// Overwrites out only when the member decodes. An absent key keeps the default silently; one that
// fails keeps it too but records the path with the key in front, so a failure at gap inside snap
// is reported as snap.gap.
template <class T>
void take(const JsonObjectReader& reader, std::string_view key, T& out) {
    const auto* value = reader.find(key);
    if (!value) return;
    auto decoded = decodeJsonMember<T>(key, *value);
    if (decoded) out = std::move(*decoded);
    else JsonFallbacks::record(decoded.error().within(std::string(key)).path);
}

}  // namespace

const Configuration& Configuration::defaultValue() {
    static const Configuration value{};
    return value;
}

Configuration Configuration::validated() const {
    Configuration out = *this;
    // Set rather than checked, so a value carrying false here differs from its validated copy and
    // isValid() answers false.
    out.userWantsEnabled = true;
    out.aiEnabled = true;
    out.snap = snap.validated();
    out.speechToText = speechToText.validated();
    out.windowSearch = windowSearch.validated();
    out.agent = agent.validated();
    out.minimumWindowSize = WindowManagerSettings::validatedMinimumWindowSize(minimumWindowSize);
    out.moveChord = WindowManagerSettings::validatedChord(moveChord, defaultMoveChord);
    out.resizeChord = WindowManagerSettings::validatedChord(resizeChord, defaultResizeChord);
    return out;
}

nlohmann::json Configuration::toJson() const {
    // ConfigurationDocument::withChange and the merge compare settings through this JSON, so a
    // change to a field left out here would never reach the file.
    return nlohmann::json{
        {"userWantsEnabled", userWantsEnabled},
        {"aiEnabled", aiEnabled},
        {"moveEnabled", moveEnabled},
        {"resizeEnabled", resizeEnabled},
        {"moveChord", moveChord.toJson()},
        {"resizeChord", resizeChord.toJson()},
        {"resizeAnchor", jsonEnum(resizeAnchor)},
        {"snap", snap.toJson()},
        {"speechToText", speechToText.toJson()},
        {"windowSearch", windowSearch.toJson()},
        {"agent", agent.toJson()},
        {"minimumWindowSize", nlohmann::json::array({jsonNumber(minimumWindowSize.width),
                                                     jsonNumber(minimumWindowSize.height)})},
    };
}

std::expected<Configuration, JsonDecodeError> Configuration::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Configuration out = defaultValue();
    // "userWantsEnabled" and "aiEnabled" are never taken from the file: both stay on.
    take(*reader, "moveEnabled", out.moveEnabled);
    take(*reader, "resizeEnabled", out.resizeEnabled);
    take(*reader, "moveChord", out.moveChord);
    take(*reader, "resizeChord", out.resizeChord);
    take(*reader, "resizeAnchor", out.resizeAnchor);
    take(*reader, "snap", out.snap);
    take(*reader, "speechToText", out.speechToText);
    take(*reader, "windowSearch", out.windowSearch);
    take(*reader, "agent", out.agent);
    // Both sides stand or fall together: [900, "x"] keeps the default width as well as the default
    // height.
    if (const auto* size = reader->find("minimumWindowSize")) {
        if (auto decoded = decodeSize(*size)) out.minimumWindowSize = *decoded;
        else JsonFallbacks::record("minimumWindowSize");
    }
    return out;
}

}  // namespace quorlane

std::size_t std::hash<quorlane::Configuration>::operator()(const quorlane::Configuration& v) const noexcept {
    using namespace quorlane;
    // Equal values must hash alike, so only fields that take part in equality belong here.
    std::size_t seed = std::hash<bool>{}(v.userWantsEnabled);
    hashCombine(seed, std::hash<bool>{}(v.aiEnabled));
    hashCombine(seed, std::hash<bool>{}(v.moveEnabled));
    hashCombine(seed, std::hash<bool>{}(v.resizeEnabled));
    hashCombine(seed, std::hash<Chord>{}(v.moveChord));
    hashCombine(seed, std::hash<Chord>{}(v.resizeChord));
    hashCombine(seed, std::hash<std::string_view>{}(enumName(v.resizeAnchor)));
    hashCombine(seed, std::hash<SnapConfiguration>{}(v.snap));
    hashCombine(seed, std::hash<SpeechToTextConfiguration>{}(v.speechToText));
    hashCombine(seed, std::hash<WindowSearchConfiguration>{}(v.windowSearch));
    hashCombine(seed, std::hash<AgentConfiguration>{}(v.agent));
    hashCombine(seed, std::hash<double>{}(v.minimumWindowSize.width));
    hashCombine(seed, std::hash<double>{}(v.minimumWindowSize.height));
    return seed;
}
