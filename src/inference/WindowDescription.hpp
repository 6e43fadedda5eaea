#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "base/JsonFwd.hpp"

namespace quorlane {

// A describer's text about one window.
struct WindowDescription {
    std::string text;
    // The text-recognition describer reports 0.5; a model 0.8 for a reply, 0 for an empty one.
    double confidence = 0;

    // Both keys required.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<WindowDescription, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const WindowDescription&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::WindowDescription> {
    std::size_t operator()(const quorlane::WindowDescription& value) const noexcept;
};
