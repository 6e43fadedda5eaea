/*
 * Parses an endpoint's address, decides whether a key may be sent there, finds that key and
 * converts the settings to and from JSON. The address is parsed anew on each call, so edits to the
 * base URL take effect at once. Resolving a key does not look at the scheme; a caller has to ask
 * about that separately before sending it.
 */
#include "net/APIEndpointConfig.hpp"

#include <cstdlib>

#include "base/Hashing.hpp"
#include "base/Json.hpp"

namespace quorlane {

namespace {

// URL schemes and the loopback names are ASCII, so ASCII lower-casing is exact here.
std::string asciiLowerCased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::optional<ParsedURL> APIEndpointConfig::url() const {
    if (baseURL.empty()) return std::nullopt;
    return ParsedURL::parse(baseURL);
}

bool APIEndpointConfig::isConfigured() const { return !model.empty() && url().has_value(); }

// False as well when the address is empty or does not parse.
bool APIEndpointConfig::schemeIsSafe() const {
    auto parsed = url();
    return parsed && schemeAllowsKey(*parsed);
}

bool APIEndpointConfig::schemeAllowsKey(const ParsedURL& url) {
    if (url.scheme.empty()) return false;
    // Lower-casing first lets "HTTPS" pass like "https"; a scheme other than these two is refused.
    const std::string scheme = asciiLowerCased(url.scheme);
    if (scheme == "https") return true;
    if (scheme == "http") return isLoopbackHost(url);
    return false;
}

bool APIEndpointConfig::schemeAllowsKey(std::string_view urlText) {
    auto parsed = ParsedURL::parse(urlText);
    return parsed && schemeAllowsKey(*parsed);
}

bool APIEndpointConfig::isLoopbackHost(const ParsedURL& url) {
    const std::string host = asciiLowerCased(url.host);
    // The whole host must match, so a name that merely begins with "localhost" is refused, and the
    // IPv6 form is expected without brackets.
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

std::optional<std::string> APIEndpointConfig::resolvedKey(std::string_view envVar) const {
    if (!apiKey.empty()) return apiKey;
    // getenv needs a terminated string, which a string_view does not guarantee, so the name is
    // copied first.
    const char* value = std::getenv(std::string(envVar).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string APIEndpointConfig::debugDescription() const {
    std::string address = "(none)";
    // An address that does not parse is reported as such, without printing its raw text.
    if (auto parsed = url()) address = parsed->redacted();
    else if (!baseURL.empty()) address = "(unparsable)";
    return "APIEndpointConfig(baseURL: " + address + ", apiKey: " + (apiKey.empty() ? "(none)" : "<redacted>") +
           ", model: " + model + ")";
}

nlohmann::json APIEndpointConfig::toJson() const {
    return nlohmann::json{{"baseURL", baseURL}, {"apiKey", apiKey}, {"model", model}};
}

std::expected<APIEndpointConfig, JsonDecodeError> APIEndpointConfig::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    APIEndpointConfig out;
    reader->required("baseURL", out.baseURL);
    reader->required("apiKey", out.apiKey);
    reader->required("model", out.model);
    return reader->finish(out);
}

}  // namespace quorlane

// Covers the same three fields as operator==, so equal configurations hash alike; a field added to
// one must suit the other.
std::size_t std::hash<quorlane::APIEndpointConfig>::operator()(const quorlane::APIEndpointConfig& value) const noexcept {
    std::hash<std::string> hashString;
    std::size_t seed = hashString(value.baseURL);
    quorlane::hashCombine(seed, hashString(value.apiKey));
    quorlane::hashCombine(seed, hashString(value.model));
    return seed;
}
