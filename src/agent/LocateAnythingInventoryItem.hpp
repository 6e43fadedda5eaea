#pragma once

#include <expected>
#include <string>

#include "base/JsonFwd.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// One item of a profile scan, its box in the grounding model's 0...1000 space.
struct LocateAnythingInventoryItem {
    std::string id;  // "<profile id>-<1-based number>"
    std::string label;
    Rect box;
    std::string sourceTaskID;

    Point center() const { return {box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2}; }

    // {"id", "label", "box", "sourceTaskID"}, all required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<LocateAnythingInventoryItem, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const LocateAnythingInventoryItem&) const = default;
};

}  // namespace quorlane
