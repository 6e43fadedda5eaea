/*
 * Supplies the snapping settings' defaults, size limits, JSON form and hash. Decoding begins with
 * a copy of the defaults and overwrites what the JSON provides. It does not limit the sizes, so a
 * caller that needs them in range has to apply validated() afterwards.
 */
#include "windows/SnapConfiguration.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

// NaN needs its own test: it compares false with everything, so std::min would pass it through.
// With a maximum of 200, -5 gives 0 and 250 gives 200.
double clampSize(double value, double maximum) {
    if (std::isnan(value) || value < 0) return 0;
    return std::min(value, maximum);
}

// Unknown names are dropped, so a file from a newer version still loads its known zones.
std::optional<std::set<ZoneKind>> decodeZones(const nlohmann::json& value) {
    // None makes fromJson keep the default zones. An empty array, or one with only unknown names,
    // is instead a valid empty set that offers no zone.
    if (!value.is_array()) return std::nullopt;
    std::set<ZoneKind> zones;
    for (const auto& element : value) {
        // A single element that is not a string discards the whole list, whereas an unknown string
        // is just skipped.
        if (!element.is_string()) return std::nullopt;
        if (auto kind = enumFromName<ZoneKind>(Text::lowercased(element.get<std::string>()))) zones.insert(*kind);
    }
    return zones;
}

}  // namespace

const SnapConfiguration& SnapConfiguration::defaultValue() {
    static const SnapConfiguration value{};
    return value;
}

// isValid() compares this copy with the original, so a size that had to be changed here, NaN
// included, makes the configuration invalid.
SnapConfiguration SnapConfiguration::validated() const {
    SnapConfiguration out = *this;
    out.triggerThickness = clampSize(triggerThickness, maximumTriggerThickness);
    out.gap = clampSize(gap, maximumGap);
    return out;
}

nlohmann::json SnapConfiguration::toJson() const {
    auto names = nlohmann::json::array();
    for (ZoneKind kind : zones) names.push_back(jsonEnum(kind));
    return nlohmann::json{
        {"enabled", enabled},
        {"zones", std::move(names)},
        {"triggerThickness", jsonNumber(triggerThickness)},
        {"gap", jsonNumber(gap)},
        {"sideFraction", jsonEnum(sideFraction)},
    };
}

std::expected<SnapConfiguration, JsonDecodeError> SnapConfiguration::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    SnapConfiguration out = defaultValue();
    reader->strict("enabled", out.enabled);
    if (const auto* zones = reader->find("zones"))
        if (auto decoded = decodeZones(*zones)) out.zones = std::move(*decoded);
    reader->strict("triggerThickness", out.triggerThickness);
    reader->strict("gap", out.gap);
    reader->tolerant("sideFraction", out.sideFraction);
    return reader->finish(out);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::SnapConfiguration>::operator()(const quorlane::SnapConfiguration& value) const noexcept {
    std::size_t seed = std::hash<bool>{}(value.enabled);
    // The set iterates in sorted order, so equal configurations feed in their zones in the same
    // sequence and hash alike.
    for (auto kind : value.zones) quorlane::hashCombine(seed, std::hash<int>{}(static_cast<int>(kind)));
    quorlane::hashCombine(seed, std::hash<double>{}(value.triggerThickness));
    quorlane::hashCombine(seed, std::hash<double>{}(value.gap));
    quorlane::hashCombine(seed, std::hash<std::string_view>{}(quorlane::enumName(value.sideFraction)));
    return seed;
}
