#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/JsonFwd.hpp"
#include "base/ParsedURL.hpp"

namespace quorlane {

// One OpenAI-compatible HTTP endpoint. The key is a secret: this type deliberately has no
// stream operator or formatter; use debugDescription() when it must appear in a log.
struct APIEndpointConfig {
    std::string baseURL;  // as the user typed it; empty when not set
    std::string apiKey;   // bearer key; empty when none is stored
    std::string model;    // model name to request; empty when not set

    static APIEndpointConfig empty() { return {}; }

    // The base URL exactly as stored (no trimming); none when it is empty or does not parse.
    std::optional<ParsedURL> url() const;
    // A usable address and a model; a key is not needed (local servers often have none).
    bool isConfigured() const;
    // Whether a key may travel to this endpoint.
    bool schemeIsSafe() const;

    // A key travels only over https, or over plain http to this machine.
    static bool schemeAllowsKey(const ParsedURL& url);
    // The same decision for URL text; text that does not parse allows nothing.
    static bool schemeAllowsKey(std::string_view urlText);
    // "localhost", "127.0.0.1" or "::1", compared after lower-casing; nothing else.
    static bool isLoopbackHost(const ParsedURL& url);

    // The stored key unchanged when it is not empty, else the named environment variable when
    // it is set and not empty, else none.
    std::optional<std::string> resolvedKey(std::string_view envVar) const;

    // For logs: the base URL without user info or query, and the key only as "<redacted>".
    std::string debugDescription() const;

    nlohmann::json toJson() const;
    // All three keys are required and must be strings.
    [[nodiscard]] static std::expected<APIEndpointConfig, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const APIEndpointConfig&) const = default;
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::APIEndpointConfig> {
    std::size_t operator()(const quorlane::APIEndpointConfig& value) const noexcept;
};
