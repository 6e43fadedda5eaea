#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// One window as the window server lists it. `windowID` is the window's identity everywhere in
// window search.
struct WindowInfo {
    std::uint32_t windowID = 0;
    std::int32_t pid = 0;
    // The application identity (desktop-entry id or WM_CLASS); absent when it cannot be told.
    std::optional<std::string> bundleID;
    std::string appName;
    // Absent when the window has no title (an empty title is reported as absent).
    std::optional<std::string> title;
    // Global screen points, top-left origin, y downward.
    Rect frame;
    bool isOnScreen = false;
    bool isMinimized = false;

    std::uint32_t id() const { return windowID; }
    bool isCapturable() const { return isOnScreen && !isMinimized; }
    // A copy whose title is `replacement`; used to hide the titles of denied applications.
    WindowInfo redactingTitle(std::string replacement) const;

    // "frame" is [[x, y], [width, height]]; absent optionals are left out. Every key but
    // "bundleID" and "title" is required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<WindowInfo, JsonDecodeError> fromJson(const nlohmann::json& value);

    // Frames compare in standardized form, so a negative size equals its folded form.
    bool operator==(const WindowInfo& other) const;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowInfo> {
    std::size_t operator()(const quorlane::WindowInfo& value) const noexcept;
};
