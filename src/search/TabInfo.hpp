#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// One tab of a window's tab group.
struct TabInfo {
    std::uint32_t windowID = 0;
    // Position in the tab group, from 0.
    std::int64_t index = 0;
    // Empty when the tab exposes none.
    std::string title;
    bool isSelected = false;

    // "<windowID>#<index>", as in "42#3".
    std::string id() const;

    // All four keys required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<TabInfo, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const TabInfo&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::TabInfo> {
    std::size_t operator()(const quorlane::TabInfo& value) const noexcept;
};
