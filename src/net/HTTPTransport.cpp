/*
 * Stores header fields as a list searched in order by name, and classifies a failed exchange from
 * its domain and number. Lookup and removal share one name test, so a field is found however its
 * letters are cased. The curl classes apply to the domain "curl" alone: this layer's own codes,
 * its time-out included, count neither as unreachable nor as a lost connection.
 */
#include "net/HTTPTransport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>

namespace quorlane {

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

bool HTTPHeaders::namesEqual(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes its length from `a` and would read
    // past the end of a shorter `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

void HTTPHeaders::set(std::string name, std::string value) {
    // Removal must come first: the next line moves `name` away and would otherwise add a field
    // that is then removed. A replaced field ends up last in the list.
    remove(name);
    fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& field) { return namesEqual(field.first, name); });
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (namesEqual(n, name)) return v;
    return std::nullopt;
}

std::string HTTPError::description() const {
    if (domain == ownDomain) {
        // There is no default case: a number outside the enum leaves the switch and is answered as
        // domain and code, such as "quorlane.http 42".
        switch (static_cast<Code>(code)) {
            case Code::cancelled: return "cancelled";
            case Code::timedOut: return "timed out";
            case Code::tooManyRedirects: return "too many redirects";
            case Code::redirectRefused: return "redirect refused";
            case Code::badServerResponse: return "bad server response";
            case Code::invalidRequest: return "invalid request";
            case Code::receiverStopped: return "stopped by the receiver";
            case Code::tooSlow: return "too slow";
        }
    }
    if (domain == "curl") return domainAndCode() + " (" + curl_easy_strerror(static_cast<CURLcode>(code)) + ")";
    return domainAndCode();
}

bool HTTPError::isUnreachable() const {
    if (domain != "curl") return false;
    switch (static_cast<CURLcode>(code)) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR: return true;
        default: return false;
    }
}

bool HTTPError::isRefused() const {
    // libcurl reports the same code for other connection failures, so the system's number decides:
    // ENETUNREACH here is unreachable but not refused.
    return domain == "curl" && code == CURLE_COULDNT_CONNECT && systemError == ECONNREFUSED;
}

bool HTTPError::isConnectionLoss() const {
    if (domain != "curl") return false;
    switch (static_cast<CURLcode>(code)) {
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return true;
        default: return false;
    }
}

}  // namespace quorlane
