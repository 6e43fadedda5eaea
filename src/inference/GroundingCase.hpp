#pragma once

#include <expected>
#include <string>

#include "base/JsonFwd.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// One benchmark case: a goal in words and where a correct point lies, in unit coordinates of the
// screenshot (0 to 1, origin top-left, y down).
struct GroundingCase {
    std::string id;
    std::string goal;
    Rect target;

    // {"id", "goal", "target": [[x, y], [width, height]]}, every key required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<GroundingCase, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const GroundingCase&) const = default;
};

}  // namespace quorlane
