#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>

#include "base/JsonFwd.hpp"

namespace quorlane {

// One physical key, numbered with the virtual key codes that stored hotkeys use. The X11 input
// layer translates its own keycodes into these numbers.
struct KeyCode {
    std::uint16_t rawValue = 0;

    static const KeyCode a;
    static const KeyCode b;
    static const KeyCode c;
    static const KeyCode t;
    static const KeyCode u;
    static const KeyCode quote;
    static const KeyCode space;
    // Cancels an active hotkey and an active window gesture.
    static const KeyCode escape;

    // Stored as {"rawValue": 49}.
    nlohmann::json toJson() const;
    // "rawValue" is required and must be an integer that fits 16 bits without sign.
    [[nodiscard]] static std::expected<KeyCode, JsonDecodeError> fromJson(const nlohmann::json& value);

    constexpr bool operator==(const KeyCode&) const = default;
};

inline constexpr KeyCode KeyCode::a{0};
inline constexpr KeyCode KeyCode::b{11};
inline constexpr KeyCode KeyCode::c{8};
inline constexpr KeyCode KeyCode::t{17};
inline constexpr KeyCode KeyCode::u{32};
inline constexpr KeyCode KeyCode::quote{39};
inline constexpr KeyCode KeyCode::space{49};
inline constexpr KeyCode KeyCode::escape{53};

}  // namespace quorlane

template <>
struct std::hash<quorlane::KeyCode> {
    std::size_t operator()(quorlane::KeyCode key) const noexcept { return std::hash<std::uint16_t>{}(key.rawValue); }
};
