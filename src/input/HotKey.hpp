#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/JsonFwd.hpp"
#include "input/KeyCode.hpp"
#include "input/Modifier.hpp"

namespace quorlane {

// A user-chosen key combination: modifier keys with an optional non-modifier key.
// Stored as {"key": {"rawValue": 49}, "modifiers": ["control"]}; "key" is left out when absent.
struct HotKey {
    std::optional<KeyCode> key;  // none makes a modifier-only hotkey
    Modifier modifiers;

    // No key and no modifiers: nothing can trigger it.
    bool isEmpty() const { return !key && modifiers.isEmpty(); }

    // The hotkey in words for the settings: "control + option", "control + key 49".
    std::string displayText() const;

    nlohmann::json toJson() const;
    // A malformed "key" fails; blank modifier tokens are skipped and an unknown token fails the
    // whole hotkey. Missing keys give no key and no modifiers.
    [[nodiscard]] static std::expected<HotKey, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const HotKey&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::HotKey> {
    std::size_t operator()(const quorlane::HotKey& hotKey) const noexcept;
};
