/*
 * Turns a redirect reply into the next request without sending it or keeping state. The location
 * is resolved against the current hop's URL, checked for scheme and host, and only then are
 * method, body and headers adapted. The caller, CurlExchange::openHead, counts the hops and passes
 * in the URL the exchange began with.
 */
#include "net/HTTPRedirect.hpp"

#include <curl/curl.h>

#include <memory>

namespace quorlane::HTTPRedirect {

namespace {

struct CurlURLDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

}  // namespace

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const ParsedURL& a, const ParsedURL& b) {
    return HTTPHeaders::namesEqual(a.scheme, b.scheme) && HTTPHeaders::namesEqual(a.host, b.host) && a.zoneId == b.zoneId &&
           a.port == b.port;
}

std::optional<std::string> resolve(std::string_view base, std::string_view location) {
    // The curl calls below take C strings, so a NUL would silently cut the URL short.
    if (location.empty() || location.find('\0') != std::string_view::npos || base.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::unique_ptr<CURLU, CurlURLDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string baseText(base);
    const std::string locationText(location);
    // The flag lets schemes unknown to curl parse here; nextRequest then refuses whatever is not
    // http or https.
    if (curl_url_set(handle.get(), CURLUPART_URL, baseText.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    // With a URL already set, a relative reference is resolved against it.
    if (curl_url_set(handle.get(), CURLUPART_URL, locationText.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    char* resolved = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || resolved == nullptr) return std::nullopt;
    // Copied first, because curl allocated the text and curl_free must release it.
    std::string out(resolved);
    curl_free(resolved);
    return out;
}

std::expected<HTTPRequest, HTTPError> nextRequest(const HTTPRequest& current, const ParsedURL& original, int status,
                                                  std::string_view location) {
    const auto target = resolve(current.url, location);
    if (!target) return std::unexpected(HTTPError::own(HTTPError::Code::redirectRefused));
    const auto parsed = ParsedURL::parse(*target);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        return std::unexpected(HTTPError::own(HTTPError::Code::redirectRefused));

    HTTPRequest next = current;
    next.url = *target;
    // A POST answered with 302 becomes a GET, while a PUT stays a PUT with its body; 303 turns
    // both into GET. 307 and 308 change neither method nor body.
    const bool becomesGet = status == 303 ? current.method != "HEAD" : (status == 301 || status == 302) && current.method == "POST";
    if (becomesGet) {
        next.method = "GET";
        next.body.clear();
        next.headers.remove("Content-Type");
        next.headers.remove("Content-Length");
    }
    // Compared with the first URL, not the previous hop. As each request is copied from the last,
    // going from a to b and back to a does not restore the header.
    if (!sameOrigin(*parsed, original)) next.headers.remove("Authorization");
    return next;
}

}  // namespace quorlane::HTTPRedirect
