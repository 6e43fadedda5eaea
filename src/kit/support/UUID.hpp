#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// A 128-bit universally unique identifier. Persisted as the 36-character text form
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); written in upper case, read in either case.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A random (version 4) identifier.
    static UUID random();
    // The 8-4-4-4-12 hexadecimal form, nothing else (no braces, no surrounding blanks).
    static std::optional<UUID> parse(std::string_view text);
    std::string uuidString() const;

    auto operator<=>(const UUID&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::UUID> {
    std::size_t operator()(const quorlane::UUID& value) const noexcept;
};
