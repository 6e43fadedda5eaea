#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlane {

// An absolute URL split into its parts, as the HTTP layer (libcurl) reads it. Host names are
// what curl will connect to: percent-escapes decoded, IPv4 shorthand such as "127.1" written
// out, IPv6 addresses compressed and given without brackets.
struct ParsedURL {
    // The whole URL in curl's normal form. It may carry user info and a query: never log it,
    // log redacted() instead.
    std::string text;
    std::string scheme;  // lower case, never empty
    std::string user;    // as written (percent-encoded); empty when absent
    std::string password;
    std::string host;    // empty when absent ("file:///tmp")
    std::string zoneId;  // IPv6 scope, as in "fe80::1%eth0"; empty when absent
    std::optional<std::uint16_t> port;  // only when the URL names one
    std::string path;                   // "/" at least for URLs with a host
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Parses text exactly as given: surrounding white space, a missing scheme, an empty host
    // where one is needed, or a bad port make it fail.
    static std::optional<ParsedURL> parse(std::string_view text);

    // The host as it goes into a URL: IPv6 addresses in brackets.
    std::string hostForURL() const;
    // scheme://host[:port]/path, without user info, query or fragment: safe for logs.
    std::string redacted() const;

    bool operator==(const ParsedURL&) const = default;
};

}  // namespace quorlane
