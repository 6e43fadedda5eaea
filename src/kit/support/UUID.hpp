#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quorlane {

// A 128-bit universally unique identifier.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A version 4 (random) identifier.
    static UUID random();

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F": upper-case hexadecimal in the 8-4-4-4-12 form.
    std::string string() const;

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::UUID> {
    std::size_t operator()(const quorlane::UUID& id) const noexcept {
        std::size_t h = 0;
        for (const auto b : id.bytes) h = h * 131 + b;
        return h;
    }
};
