#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/Configuration.hpp"

namespace quorlane {

// One scalar setting of the configuration, named by its dotted key path
// ("speechToText.vad.silenceTimeout"). Rows are fixed data: the two functions capture nothing
// and may run on any thread.
struct ConfigField {
    std::string_view keyPath;
    std::string_view summary;
    // The current value as text.
    std::string (*read)(const Configuration& config);
    // Parses the text into the field; on failure answers false and leaves the configuration as it was.
    bool (*apply)(Configuration& config, std::string_view text);

    std::string value(const Configuration& config) const { return read(config); }
};

// The text interface to the settings: every scalar setting by key path, read and written as
// text. Stateless; never touches the configuration file and never logs.
struct ConfigFieldRegistry {
    struct SetOutcome {
        enum class Kind {
            set,             // accepted; before and after hold the printed values
            unknownKeyPath,  // no row has the key path
            invalidValue,    // the row did not accept the text
        };
        Kind kind = Kind::invalidValue;
        std::string before;  // as passed in
        std::string after;   // in the returned, validated configuration

        static SetOutcome set(std::string before, std::string after) {
            return {Kind::set, std::move(before), std::move(after)};
        }
        static SetOutcome unknownKeyPath() { return {Kind::unknownKeyPath, {}, {}}; }
        static SetOutcome invalidValue() { return {Kind::invalidValue, {}, {}}; }

        bool operator==(const SetOutcome&) const = default;
    };

    struct SetResult {
        Configuration config;
        SetOutcome outcome;
    };

    // Every row, in the fixed table order.
    static std::span<const ConfigField> fields();
    // Every key path, sorted by byte comparison.
    static std::vector<std::string> keyPaths();
    // The row with exactly this key path (case-sensitive, untrimmed).
    static std::optional<ConfigField> field(std::string_view keyPath);

    // Changes one setting from text. When accepted, the whole configuration comes back
    // validated, so `after` shows a clamped or defaulted value; otherwise the configuration
    // comes back exactly as passed in.
    static SetResult set(const Configuration& config, std::string_view keyPath, std::string_view value);

    // Case-insensitive "true"/"1"/"on"/"yes" and "false"/"0"/"off"/"no"; nothing else, no trimming.
    static std::optional<bool> parseBool(std::string_view text);
    // Comma-separated items, each trimmed of white space and line breaks; blank items dropped.
    static std::vector<std::string> parseList(std::string_view text);
    // The whole text as a number in the "C" locale, as strtod reads it (hexadecimal, infinity
    // and not-a-number forms included); leading white space or anything left over rejects it.
    static std::optional<double> parseNumber(std::string_view text);
    // An optional sign and decimal digits only, within the 64-bit range.
    static std::optional<std::int64_t> parseInteger(std::string_view text);
};

}  // namespace quorlane
