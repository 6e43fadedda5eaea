#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quorlane {

// One physical key, numbered with the persisted key-code table (the X11 layer translates its
// keycodes into these numbers).
struct KeyCode {
    std::uint16_t rawValue = 0;

    static const KeyCode a;
    static const KeyCode b;
    static const KeyCode c;
    static const KeyCode t;
    static const KeyCode u;
    static const KeyCode quote;
    static const KeyCode space;
    static const KeyCode escape;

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
    std::size_t operator()(quorlane::KeyCode k) const noexcept { return std::hash<std::uint16_t>{}(k.rawValue); }
};
