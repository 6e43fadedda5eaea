#pragma once

#include <string>

namespace quorlane {

// Why a request could not be written: JSON has no spelling for NaN or an infinity.
struct WireEncodingError {
    std::string message;

    // The failure's domain-and-code text, for callers that report it as a transport failure.
    static constexpr const char* domain = "quorlane.wire";
    static constexpr int code = 1;
    std::string domainAndCode() const;

    bool operator==(const WireEncodingError&) const = default;
};

// The failure of an exchange with an OpenAI-compatible server. Texts never carry the URL, the
// key or any header.
struct OpenAIClientError {
    enum class Kind {
        http,               // the server answered with a status outside 200 to 299
        transport,          // the exchange failed; `transportFailure` is "<domain> <code>"
        malformedResponse,  // the reply did not decode, or held no usable choice or content
        encoding,           // the request body could not be written; nothing was sent
    };

    Kind kind = Kind::malformedResponse;
    int status = 0;                // http
    std::string transportFailure;  // transport
    std::string encodingMessage;   // encoding

    static OpenAIClientError http(int status) { return {Kind::http, status, {}, {}}; }
    static OpenAIClientError transport(std::string domainAndCode) { return {Kind::transport, 0, std::move(domainAndCode), {}}; }
    static OpenAIClientError malformedResponse() { return {Kind::malformedResponse, 0, {}, {}}; }
    static OpenAIClientError encoding(const WireEncodingError& error) { return {Kind::encoding, 0, {}, error.message}; }
    // The transport failure that a stop request leaves behind.
    static OpenAIClientError cancelled();

    // True when the operation ended because its caller asked it to stop.
    bool isCancellation() const;
    // True when the server took the request and sent nothing back within the time-out: it is
    // reachable, only slow.
    bool isTimedOut() const;
    // A short text for logs, e.g. "HTTP status 404" or "transport failure curl 7".
    std::string description() const;

    bool operator==(const OpenAIClientError&) const = default;
};

}  // namespace quorlane
