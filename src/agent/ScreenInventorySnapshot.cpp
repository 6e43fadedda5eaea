/*
 * Keeps the numbered item list, looks items up in it, merges several lists into one and converts
 * the result to and from JSON. An item's number is its index plus one, so any change to the order
 * of items changes what every number means. merged() sizes the result with unionBounds, which
 * reports "nothing to cover" as a rectangle with an infinite origin; nullRect makes that marker,
 * isNull recognises it, and merged() turns it into an empty optional.
 */
#include "agent/ScreenInventorySnapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/Json.hpp"
#include "geometry/GeometryJson.hpp"

namespace quorlane {

std::optional<ScreenInventoryItem> ScreenInventorySnapshot::item(long long number) const {
    // Numbers below 1 are refused before the cast to unsigned. With three items, 3 gives items[2]
    // and 4 gives none. The caller gets a copy, not a reference into the list.
    if (number < 1 || static_cast<unsigned long long>(number) > items.size()) return std::nullopt;
    return items[static_cast<std::size_t>(number - 1)];
}

std::map<std::string, std::size_t> ScreenInventorySnapshot::sourceCounts() const {
    std::map<std::string, std::size_t> counts;
    // A new key starts at 0, and a source without items does not appear in the map.
    for (const auto& entry : items) ++counts[entry.sourceTaskID];
    return counts;
}

Rect ScreenInventorySnapshot::nullRect() {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    return Rect{{infinity, infinity}, {0, 0}};
}

bool ScreenInventorySnapshot::isNull(const Rect& rect) {
    // One infinite coordinate of either sign is enough, and the size is not looked at.
    return std::isinf(rect.origin.x) || std::isinf(rect.origin.y);
}

Rect ScreenInventorySnapshot::unionBounds(std::span<const Rect> rects) {
    std::optional<Rect> result;
    for (const auto& rect : rects) {
        if (isNull(rect)) continue;
        const Rect r = rect.standardized();
        // Written as a negated "greater than" so that a NaN size is skipped too, along with empty
        // rectangles that would otherwise stretch the union to their origin.
        if (!(r.size.width > 0) || !(r.size.height > 0)) continue;
        if (!result) {
            result = r;
            continue;
        }
        // For 100 x 50 at (0, 0) and 50 x 50 at (100, -20) the edges are 0, -20, 150 and 50, which
        // gives 150 x 70 at (0, -20).
        const double minX = std::min(result->minX(), r.minX());
        const double minY = std::min(result->minY(), r.minY());
        const double maxX = std::max(result->maxX(), r.maxX());
        const double maxY = std::max(result->maxY(), r.maxY());
        result = Rect{{minX, minY}, {maxX - minX, maxY - minY}};
    }
    return result.value_or(nullRect());
}

std::optional<ScreenInventorySnapshot> ScreenInventorySnapshot::merged(
    const std::string& profileID, const std::string& profileName, std::span<const CapturedDisplay> observations,
    std::span<const ScreenInventorySnapshot> visualSnapshots, std::span<const ScreenInventoryItem> extraItems) {
    std::vector<Rect> rects;
    for (const auto& observation : observations) rects.push_back(observation.displayBounds);
    for (const auto& snapshot : visualSnapshots) rects.push_back(snapshot.displayBounds);
    for (const auto& extra : extraItems) rects.push_back(extra.desktopBox);
    const Rect bounds = unionBounds(rects);
    // Without one usable rectangle among the displays, snapshots and extra items there is no
    // merged snapshot. Usable bounds with no items still give one, with an empty list.
    if (isNull(bounds) || !(bounds.size.width > 0) || !(bounds.size.height > 0)) return std::nullopt;

    std::optional<double> scale;
    // Keeps the smallest positive factor: 2 and 1 give 1. Zero, negative and NaN factors are
    // passed over, and if none is left the factor is 1.
    const auto consider = [&](double factor) {
        if (factor > 0) scale = scale ? std::min(*scale, factor) : factor;
    };
    for (const auto& observation : observations) consider(observation.scaleFactor);
    for (const auto& snapshot : visualSnapshots) consider(snapshot.scaleFactor);
    const double factor = scale.value_or(1.0);

    ScreenInventorySnapshot out;
    out.profileID = profileID;
    out.profileName = profileName;
    // Snapshots go in first, in the order given, then the extra items. After snapshots of four and
    // three items, the first extra item is number 8.
    for (const auto& snapshot : visualSnapshots)
        out.items.insert(out.items.end(), snapshot.items.begin(), snapshot.items.end());
    out.items.insert(out.items.end(), extraItems.begin(), extraItems.end());
    // Ids from separate sources could collide, so each is replaced by the profile ID and the
    // item's new number. The boxes are left as they were, so the normalised and pixel boxes still
    // refer to each item's own source, not to the merged pixelSize.
    for (std::size_t i = 0; i < out.items.size(); ++i) out.items[i].id = profileID + "-" + std::to_string(i + 1);
    // Derived from the union, not from any one image: 3000 x 1000 points at factor 2 make 6000 x
    // 2000.
    out.pixelSize = Size{bounds.size.width * factor, bounds.size.height * factor};
    out.displayBounds = bounds;
    out.scaleFactor = factor;
    return out;
}

nlohmann::json ScreenInventorySnapshot::toJson() const {
    // Starts as an explicit array, because a default JSON value is null and an empty inventory
    // would then not be written as [].
    auto encodedItems = nlohmann::json::array();
    for (const auto& entry : items) encodedItems.push_back(entry.toJson());
    return nlohmann::json{
        {"profileID", profileID},
        {"profileName", profileName},
        {"pixelSize", sizeJson(pixelSize)},
        {"displayBounds", rectJson(displayBounds)},
        {"scaleFactor", jsonNumber(scaleFactor)},
        {"items", std::move(encodedItems)},
    };
}

std::expected<ScreenInventorySnapshot, JsonDecodeError> ScreenInventorySnapshot::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ScreenInventorySnapshot out;
    reader->required("profileID", out.profileID);
    reader->required("profileName", out.profileName);
    // Reads a geometry key with its own decoder. It does nothing after an earlier error, and a
    // failed decode leaves the field at its default.
    const auto geometry = [&](std::string_view key, auto decode, auto& field) {
        if (reader->error()) return;
        const auto* found = reader->find(key);
        if (!found) return reader->fail(JsonDecodeError{std::string(key), "missing key"});
        auto decoded = decode(*found);
        if (decoded) field = *decoded;
        else reader->fail(decoded.error().within(std::string(key)));
    };
    geometry("pixelSize", sizeFromJson, out.pixelSize);
    geometry("displayBounds", rectFromJson, out.displayBounds);
    reader->required("scaleFactor", out.scaleFactor);
    reader->required("items", out.items);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
