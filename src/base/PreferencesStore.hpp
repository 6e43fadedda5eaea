#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorlane {

// One stored preference.
using PreferenceValue = std::variant<bool, std::int64_t, double, std::string>;

// The small key-value store of the user's preferences (display options, first-run flags). Values
// are read back with the conversions a user-defaults store makes: a number reads as a Boolean
// (non-zero is true), a Boolean or a whole number as an integer, any number as a real.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<PreferenceValue> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, PreferenceValue value) = 0;
    virtual void removeValue(std::string_view key) = 0;

    bool contains(std::string_view key) const { return value(key).has_value(); }

    // None when the key is absent or holds a value of another kind.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> intValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;

    void setBool(std::string_view key, bool value) { setValue(key, PreferenceValue(value)); }
    void setInt(std::string_view key, std::int64_t value) { setValue(key, PreferenceValue(value)); }
    void setDouble(std::string_view key, double value) { setValue(key, PreferenceValue(value)); }
    void setString(std::string_view key, std::string value) { setValue(key, PreferenceValue(std::move(value))); }
};

}  // namespace quorlane
