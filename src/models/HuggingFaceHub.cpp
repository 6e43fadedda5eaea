/*
 * Decides which Hub address to use and builds encoded file addresses on it. The address comes from
 * an environment variable when that holds a usable http or https URL, else from the default. It is
 * looked up afresh on each call; the only state kept between calls is the last value warned about.
 * Both encoders share one byte-wise routine and differ in the characters they let through.
 */
#include "models/HuggingFaceHub.hpp"

#include <cstdlib>
#include <mutex>

#include "base/Log.hpp"
#include "base/ParsedURL.hpp"

namespace quorlane::HuggingFaceHub {

namespace {

std::optional<std::string> processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because the text belongs to the environment and a later change to it may
    // invalidate the pointer.
    return std::string(value);
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percentEncoded(std::string_view text, std::string_view alsoKept) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c) || alsoKept.find(c) != std::string_view::npos) {
            out.push_back(c);
            continue;
        }
        // `char` may be signed, and a negative value would index outside the table. As unsigned,
        // the byte 0xC3 splits into 12 and 3 and gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
    }
    return out;
}

}  // namespace

std::string baseURL() { return baseURL(processEnvironment); }

std::string baseURL(const EnvironmentLookup& environment) {
    auto configured = environment(endpointVariable);
    if (!configured || configured->empty()) return std::string(defaultBaseURL);
    // Trailing slashes go, since paths are appended with a slash of their own.
    std::string text = *configured;
    while (!text.empty() && text.back() == '/') text.pop_back();
    const auto url = ParsedURL::parse(text);
    // A query or fragment would swallow the path appended later, so such a value is refused, as is
    // one with a user or password.
    const bool usable = url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty() &&
                        url->user.empty() && url->password.empty() && !url->query && !url->fragment;
    if (!usable) {
        // Once per value: the address is read for every catalogue look-up, also by a look left
        // behind in a stalled models folder after the process began to end (so never destroyed).
        static auto& warnedMutex = *new std::mutex;
        static auto& warnedValue = *new std::string;
        {
            // Comparing and storing happen under one lock, so threads that meet the same bad value
            // log it once. Only the latest value is remembered: two that alternate are warned
            // about each time.
            std::lock_guard lock(warnedMutex);
            if (warnedValue == *configured) return std::string(defaultBaseURL);
            warnedValue = *configured;
        }
        // The value itself is not logged: it may carry a credential.
        Log::features().warn("{} is not an http or https address; using {}", endpointVariable, defaultBaseURL);
        return std::string(defaultBaseURL);
    }
    return text;
}

std::string fileURL(std::string_view base, std::string_view repoID, std::string_view fileName) {
    std::string out(base);
    out += '/';
    out += percentEncodedPath(repoID);
    out += "/resolve/main/";
    out += percentEncodedPath(fileName);
    return out;
}

// Keeps the slash, so "org/name" stays two path pieces. Pass plain text: a percent sign is encoded
// too, and "%20" would become "%2520".
std::string percentEncodedPath(std::string_view text) { return percentEncoded(text, "/"); }

// "&", "=", "+" and "#" are encoded, so a value can't end early or start another parameter.
std::string percentEncodedQueryValue(std::string_view text) { return percentEncoded(text, "/:@"); }

}  // namespace quorlane::HuggingFaceHub
