#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/JsonFwd.hpp"

namespace quorlane {

// A 128-bit identifier in the standard hyphenated text form, as stored records name themselves.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) identifier.
    static UUID random();
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" in either letter case; anything else gives none.
    static std::optional<UUID> parse(std::string_view text);
    // Upper-case hexadecimal in 8-4-4-4-12 groups.
    std::string uuidString() const;

    nlohmann::json toJson() const;
    [[nodiscard]] static std::expected<UUID, JsonDecodeError> fromJson(const nlohmann::json& value);

    auto operator<=>(const UUID&) const = default;
    bool operator==(const UUID&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::UUID> {
    std::size_t operator()(const quorlane::UUID& id) const noexcept;
};
