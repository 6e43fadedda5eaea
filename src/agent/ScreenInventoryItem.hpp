#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// One numbered thing on screen. Its number is its 1-based position in the snapshot that holds
// it and is not stored here.
struct ScreenInventoryItem {
    std::string id;
    std::string label;
    Rect boxNorm1000;  // the grounding model's 0...1000 space over the captured image
    Rect boxPixels;    // image pixels (window items: display-relative points)
    Rect desktopBox;   // global desktop points, origin top-left
    Point desktopPoint;  // where item commands act: the centre of desktopBox
    std::string sourceTaskID;  // the grounding task that found it, or "windows"
    std::optional<std::string> previewImageData;  // encoded thumbnail bytes

    // Keys are the field names; rectangles [[x, y], [w, h]], the point [x, y], the preview as
    // Base64 and left out when absent.
    nlohmann::json toJson() const;
    // Every key but "previewImageData" is required and must have its JSON type; unknown keys
    // are ignored. A null preview reads as absent.
    [[nodiscard]] static std::expected<ScreenInventoryItem, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ScreenInventoryItem&) const = default;
};

}  // namespace quorlane
