#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quorlane {

// Why a JSON value did not decode. `path` names where, as in "snap.enabled".
struct JsonDecodeError {
    std::string path;
    std::string message;

    static JsonDecodeError typeMismatch(const char* expected, const nlohmann::json& found);
    // The same error seen from the enclosing value.
    JsonDecodeError within(const std::string& key) const;
    std::string describe() const;
    bool operator==(const JsonDecodeError&) const = default;
};

}  // namespace quorlane
