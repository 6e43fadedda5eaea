/*
 * Splits a URL with libcurl's URL API and copies each part into plain strings, so nothing of the
 * curl handle outlives the parse. One helper fetches the parts, and a part curl does not report
 * becomes an empty string or none, depending on the field. The other two methods build text from
 * those fields again, restoring the IPv6 brackets that parsing took off.
 */
#include "base/ParsedURL.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace quorlane {

namespace {

struct CurlURLDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Any curl error reads as an absent part. The text curl allocates is copied first, then released
// with curl_free.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::optional<ParsedURL> ParsedURL::parse(std::string_view text) {
    // curl reads a C string: an embedded NUL would silently cut the URL short.
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string input(text);
    // Any scheme parses, so that callers can refuse the ones they do not trust by name; paths
    // stay as written.
    if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;

    ParsedURL url;
    url.text = part(handle.get(), CURLUPART_URL).value_or("");
    url.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
    if (url.scheme.empty()) return std::nullopt;
    url.user = part(handle.get(), CURLUPART_USER).value_or("");
    url.password = part(handle.get(), CURLUPART_PASSWORD).value_or("");
    url.host = part(handle.get(), CURLUPART_HOST).value_or("");
    // The size test also keeps front() and back() off an empty host. "[::1]" becomes "::1".
    if (url.host.size() >= 2 && url.host.front() == '[' && url.host.back() == ']')
        url.host = url.host.substr(1, url.host.size() - 2);
    url.zoneId = part(handle.get(), CURLUPART_ZONEID).value_or("");
    if (auto port = part(handle.get(), CURLUPART_PORT)) {
        std::uint16_t number = 0;
        auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
        // The whole text must be a number that fits 16 bits: 65535 passes, 65536 fails the parse.
        if (error != std::errc{} || end != port->data() + port->size()) return std::nullopt;
        url.port = number;
    }
    url.path = part(handle.get(), CURLUPART_PATH).value_or("");
    url.query = part(handle.get(), CURLUPART_QUERY);
    url.fragment = part(handle.get(), CURLUPART_FRAGMENT);
    return url;
}

std::string ParsedURL::hostForURL() const {
    if (host.find(':') == std::string::npos) return host;
    // Host "fe80::1" with zone "eth0" gives "[fe80::1%25eth0]"; %25 is the escaped percent sign.
    return "[" + host + (zoneId.empty() ? "" : "%25" + zoneId) + "]";
}

std::string ParsedURL::redacted() const {
    std::string out = scheme + "://" + hostForURL();
    if (port) out += ":" + std::to_string(*port);
    return out + path;
}

}  // namespace quorlane
