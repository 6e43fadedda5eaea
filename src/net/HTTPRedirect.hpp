#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/ParsedURL.hpp"
#include "net/HTTPTransport.hpp"

namespace quorlane {

// How the transports follow redirects themselves, so that a credential meant for one server is
// never carried to another.
namespace HTTPRedirect {

inline constexpr int maximumHops = 16;

// 301, 302, 303, 307 and 308.
bool isRedirectStatus(int status);

// Same scheme and host (both without regard to case) and the same port as written: a URL
// without a port and one naming the scheme's default port count as different.
bool sameOrigin(const ParsedURL& a, const ParsedURL& b);

// `location` resolved against `base` (relative references included); none when it does not
// make a URL.
std::optional<std::string> resolve(std::string_view base, std::string_view location);

// The request of the next hop. 303, and 301 or 302 after a POST, become a GET without body;
// 307 and 308 keep method and body. "Authorization" is removed whenever the new URL's origin
// differs from `original`, the URL the exchange started with (and stays removed). Refuses
// targets that are not http or https.
[[nodiscard]]
std::expected<HTTPRequest, HTTPError> nextRequest(const HTTPRequest& current, const ParsedURL& original, int status,
                                                  std::string_view location);

}  // namespace HTTPRedirect

}  // namespace quorlane
