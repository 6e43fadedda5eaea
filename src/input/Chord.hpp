#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "base/JsonFwd.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// A gesture chord made only of modifier keys. Stored as {"modifiers": ["option", "fn"]}.
struct Chord {
    Modifier modifiers;

    constexpr Chord() = default;
    constexpr explicit Chord(Modifier m) : modifiers(m) {}

    // True when the chord names at least one kind, the held keys are exactly those kinds, and
    // every side the chord names is held. A chord without a kind never matches.
    constexpr bool matches(Modifier held) const {
        return !modifiers.kindsOnly().isEmpty() && held.satisfies(modifiers);
    }

    // The glyph form of the modifiers, as the menus show it.
    std::string description() const { return modifiers.description(); }

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<Chord, JsonDecodeError> fromJson(const nlohmann::json& value);

    constexpr bool operator==(const Chord&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::Chord> {
    std::size_t operator()(const quorlane::Chord& c) const noexcept { return std::hash<quorlane::Modifier>{}(c.modifiers); }
};
