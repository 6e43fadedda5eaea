#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/ScreenInventoryItem.hpp"
#include "base/JsonFwd.hpp"
#include "geometry/Rect.hpp"
#include "geometry/Size.hpp"

namespace quorlane {

// One finished numbered inventory of a display. Item n is items[n - 1]; a snapshot is replaced
// by the next one, never edited.
struct ScreenInventorySnapshot {
    // What merging reads of a screen capture: the captured display in desktop points and its
    // pixels per point.
    struct CapturedDisplay {
        Rect displayBounds;
        double scaleFactor = 1;
    };

    std::string profileID;
    std::string profileName;
    Size pixelSize;
    Rect displayBounds;
    double scaleFactor = 1;
    std::vector<ScreenInventoryItem> items;

    // The item with that 1-based number; none below 1 and above the item count.
    std::optional<ScreenInventoryItem> item(long long number) const;
    // Items per source task; sources without items do not appear.
    std::map<std::string, std::size_t> sourceCounts() const;

    // The smallest rectangle holding every given rectangle that has a positive width and height
    // (negative extents count by their size); nullRect() when there is none.
    static Rect unionBounds(std::span<const Rect> rects);
    // The value for "no rectangle": an infinite origin and an empty size.
    static Rect nullRect();
    static bool isNull(const Rect& rect);

    // One inventory of several: bounds are the union of the captures' and snapshots' displays
    // and of the extra items' boxes; the scale is the smallest positive one (1 when none);
    // items are the snapshots' then the extras, renamed "<profileID>-<n>". None when the union
    // has no area.
    static std::optional<ScreenInventorySnapshot> merged(const std::string& profileID, const std::string& profileName,
                                                         std::span<const CapturedDisplay> observations,
                                                         std::span<const ScreenInventorySnapshot> visualSnapshots,
                                                         std::span<const ScreenInventoryItem> extraItems);

    nlohmann::json toJson() const;
    // Every key is required; a failed item fails the snapshot.
    [[nodiscard]] static std::expected<ScreenInventorySnapshot, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ScreenInventorySnapshot&) const = default;
};

}  // namespace quorlane
