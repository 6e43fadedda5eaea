#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// A set of modifier keys that tells the left key of each kind from the right one. The bit values
// are fixed (stored hotkeys and event-flag words use them); the X11 input layer maps its own key
// state onto them. control = Ctrl, option = Alt, command = Super; X11 never reports fn.
class Modifier {
public:
    using RawValue = std::uint64_t;

    // A token that names no modifier; `token` is the text as it was handed to the parser.
    struct UnknownTokenError {
        std::string token;

        std::string description() const;
        bool operator==(const UnknownTokenError&) const = default;
    };

    struct TokenName;

    static const Modifier control;
    static const Modifier shift;
    static const Modifier option;
    static const Modifier command;
    static const Modifier fn;
    static const Modifier leftControl;
    static const Modifier leftShift;
    static const Modifier rightShift;
    static const Modifier leftCommand;
    static const Modifier rightCommand;
    static const Modifier leftOption;
    static const Modifier rightOption;
    static const Modifier rightControl;
    static const Modifier kinds;
    static const Modifier sides;
    static const Modifier recognized;

    // Fixes the order in which kinds are printed: control, option, shift, command, fn.
    static const std::array<TokenName, 5> canonicalOrder;

    constexpr Modifier() = default;
    constexpr explicit Modifier(RawValue rawValue) : rawValue_(rawValue) {}

    // From an event-flags word: keeps the recognised bits only.
    static constexpr Modifier fromEventFlags(std::uint64_t flags);
    // The same, but the caller decides about Fn from its own key tracking.
    static constexpr Modifier fromEventFlags(std::uint64_t flags, bool isFnPressed);

    constexpr RawValue rawValue() const { return rawValue_; }
    constexpr std::uint64_t eventFlags() const { return rawValue_; }
    constexpr bool isEmpty() const { return rawValue_ == 0; }
    constexpr bool contains(Modifier other) const { return (rawValue_ & other.rawValue_) == other.rawValue_; }
    constexpr bool intersects(Modifier other) const { return (rawValue_ & other.rawValue_) != 0; }
    constexpr Modifier kindsOnly() const;

    // Whether the held set (this) satisfies a required set: exactly the same kinds, and every
    // side the required set names is held. Held sides that are not required do not matter.
    constexpr bool satisfies(Modifier required) const;

    // Printed as tokens in canonical order: "control", "left command", "fn".
    std::vector<std::string> tokens() const;
    // Printed as glyphs: "⌃⌥L⌘fn"; "none" when no recognised bit is set.
    std::string description() const;

    enum class Side { left, right };
    // The side bit of one of the four sided kinds; none for fn or any other value.
    static constexpr std::optional<Modifier> sideBit(Modifier kind, Side side);

    // One token ("cmd", "left option", "⌘"); blank text gives the empty set.
    [[nodiscard]] static std::expected<Modifier, UnknownTokenError> parseToken(std::string_view token);
    // One token per element; blank elements are skipped, elements are not split further.
    [[nodiscard]] static std::expected<Modifier, UnknownTokenError> fromTokens(std::span<const std::string> tokens);
    static std::expected<Modifier, UnknownTokenError> fromTokens(std::initializer_list<std::string_view> tokens);
    // Free text such as "cmd+shift", "left cmd, fn", "Right-Option" or "⌃⌥⌘".
    [[nodiscard]] static std::expected<Modifier, UnknownTokenError> parsing(std::string_view text);

    // On its own a modifier set is stored as its raw value; chords and hotkeys store tokens.
    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<Modifier, JsonDecodeError> fromJson(const nlohmann::json& value);

    friend constexpr Modifier operator|(Modifier a, Modifier b) { return Modifier(a.rawValue_ | b.rawValue_); }
    friend constexpr Modifier operator&(Modifier a, Modifier b) { return Modifier(a.rawValue_ & b.rawValue_); }
    friend constexpr Modifier operator^(Modifier a, Modifier b) { return Modifier(a.rawValue_ ^ b.rawValue_); }
    // Subtraction: the members of a that are not in b.
    friend constexpr Modifier operator-(Modifier a, Modifier b) { return Modifier(a.rawValue_ & ~b.rawValue_); }
    constexpr Modifier& operator|=(Modifier other) { return *this = *this | other; }
    constexpr Modifier& operator&=(Modifier other) { return *this = *this & other; }
    constexpr Modifier& operator-=(Modifier other) { return *this = *this - other; }
    constexpr bool operator==(const Modifier&) const = default;

private:
    RawValue rawValue_ = 0;
};

inline constexpr Modifier Modifier::control{0x40000};
inline constexpr Modifier Modifier::shift{0x20000};
inline constexpr Modifier Modifier::option{0x80000};
inline constexpr Modifier Modifier::command{0x100000};
inline constexpr Modifier Modifier::fn{0x800000};
inline constexpr Modifier Modifier::leftControl{0x1};
inline constexpr Modifier Modifier::leftShift{0x2};
inline constexpr Modifier Modifier::rightShift{0x4};
inline constexpr Modifier Modifier::leftCommand{0x8};
inline constexpr Modifier Modifier::rightCommand{0x10};
inline constexpr Modifier Modifier::leftOption{0x20};
inline constexpr Modifier Modifier::rightOption{0x40};
inline constexpr Modifier Modifier::rightControl{0x2000};
inline constexpr Modifier Modifier::kinds{0x9E0000};
inline constexpr Modifier Modifier::sides{0x207F};
inline constexpr Modifier Modifier::recognized{0x9E207F};

constexpr Modifier Modifier::fromEventFlags(std::uint64_t flags) { return Modifier(flags) & recognized; }

constexpr Modifier Modifier::fromEventFlags(std::uint64_t flags, bool isFnPressed) {
    return Modifier(flags) & (isFnPressed ? recognized : recognized - fn);
}

constexpr Modifier Modifier::kindsOnly() const { return *this & kinds; }

constexpr bool Modifier::satisfies(Modifier required) const {
    return kindsOnly() == required.kindsOnly() && contains(required & sides);
}

constexpr std::optional<Modifier> Modifier::sideBit(Modifier kind, Side side) {
    const bool left = side == Side::left;
    if (kind == shift) return left ? leftShift : rightShift;
    if (kind == control) return left ? leftControl : rightControl;
    if (kind == option) return left ? leftOption : rightOption;
    if (kind == command) return left ? leftCommand : rightCommand;
    return std::nullopt;
}

struct Modifier::TokenName {
    Modifier modifier;
    std::string_view token;
};

inline constexpr std::array<Modifier::TokenName, 5> Modifier::canonicalOrder{{
    {Modifier::control, "control"},
    {Modifier::option, "option"},
    {Modifier::shift, "shift"},
    {Modifier::command, "command"},
    {Modifier::fn, "fn"},
}};

}  // namespace quorlane

template <>
struct std::hash<quorlane::Modifier> {
    std::size_t operator()(quorlane::Modifier m) const noexcept { return std::hash<std::uint64_t>{}(m.rawValue()); }
};
