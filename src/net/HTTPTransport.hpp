#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/OpenAIClientError.hpp"

namespace quorlane {

// Header fields in order; names compare without regard to ASCII case.
class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaders() = default;
    HTTPHeaders(std::initializer_list<Field> fields);

    // Replaces every field of that name.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    // The first field of that name.
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }
    const std::vector<Field>& fields() const { return fields_; }

    static bool namesEqual(std::string_view a, std::string_view b);

    bool operator==(const HTTPHeaders&) const = default;

private:
    std::vector<Field> fields_;
};

// One HTTP request. The URL may carry user info or a query: it is never written to a log.
struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    HTTPHeaders headers;
    std::string body;
    // The idle time-out: the exchange fails when no byte moves in either direction for this long
    // (connecting included). Zero, negative or not a number means the 60 s default.
    std::chrono::duration<double> timeout{60.0};
    // The least rate a reply's body must keep, judged window by window: the first window starts
    // with the request, each next one where the last ended. A window that brings fewer than
    // `bytesPerSecond` on average fails the exchange with `tooSlow`, so a trickle does not pass
    // for progress. Off when either is zero.
    struct LeastRate {
        double bytesPerSecond = 0;
        std::chrono::duration<double> window{0};
        bool operator==(const LeastRate&) const = default;
    };
    // None: the caller's own default applies (a model download's is
    // `LiveModelFileDownloader::defaultLeastRate`; the transport's is none). A rate set to zero
    // is off, whoever sends the request.
    std::optional<LeastRate> leastRate;
};

struct HTTPResponse {
    int status = 0;
    std::string url;  // where the reply came from, after redirects; like the request's, never logged
    HTTPHeaders headers;
    std::string body;
};

// Why an exchange failed: an error domain and a number, like "curl 7" or "quorlane.http 2".
// Neither carries a URL, a header or a key.
struct HTTPError {
    static constexpr const char* ownDomain = "quorlane.http";
    // Failures this layer detects itself.
    enum class Code : long {
        cancelled = 1,          // the caller's stop token asked to stop
        timedOut = 2,           // nothing moved for the request's time-out
        tooManyRedirects = 3,   // more than 16 redirects
        redirectRefused = 4,    // a redirect to a scheme other than http or https, or to no URL
        badServerResponse = 5,  // the server's reply was not HTTP
        invalidRequest = 6,     // the URL does not parse, or a header holds a line break
        receiverStopped = 7,    // the receiver of a streamed body asked to stop
        tooSlow = 8,            // the body came slower than the request's least rate
    };

    std::string domain;
    long code = 0;
    // The system's error number behind a connection that could not be made (ECONNREFUSED,
    // ENETUNREACH, ...); 0 when none is known.
    int systemError = 0;

    static HTTPError own(Code code) { return {ownDomain, static_cast<long>(code)}; }
    bool is(Code c) const { return domain == ownDomain && code == static_cast<long>(c); }
    std::string domainAndCode() const { return domain + " " + std::to_string(code); }
    // A short human text for logs (never with the URL).
    std::string description() const;
    // The server was never reached: no route, no name, refused, or no secure channel.
    bool isUnreachable() const;
    // Of those, the server's host answered and turned the connection away: the network works,
    // nothing listens at the address.
    bool isRefused() const;
    // An exchange under way broke off: reset, cut short, or nothing more came.
    bool isConnectionLoss() const;

    bool operator==(const HTTPError&) const = default;
};

// Performs one request and answers the whole body with the response, whatever its status
// (judging the status is the caller's business). Blocking; call it off the main thread.
// Implementations accept concurrent calls.
class HTTPTransport {
public:
    virtual ~HTTPTransport() = default;
    [[nodiscard]]
    virtual std::expected<HTTPResponse, HTTPError> data(const HTTPRequest& request, std::stop_token stop = {}) = 0;
};

// The lines of one reply body, read as the consumer asks for them. Dropping the stream ends the
// transfer; nothing more is read.
class HTTPLineStream {
public:
    virtual ~HTTPLineStream() = default;
    // The next line without its line end (LF, CR or CR LF); empty lines are skipped and text
    // after the last line end is the last line. None once the body has ended. A failure ends
    // the stream: every later call answers it again.
    [[nodiscard]]
    virtual std::expected<std::optional<std::string>, OpenAIClientError> nextLine(std::stop_token stop = {}) = 0;
};

// A transport that can also read a reply as lines (streamed chat completions).
class HTTPStreamingTransport : public HTTPTransport {
public:
    // Waits for the response head. A status outside 200 to 299 fails with `http(status)`
    // without reading the body; a failure of the exchange fails with `transport`.
    [[nodiscard]]
    virtual std::expected<std::unique_ptr<HTTPLineStream>, OpenAIClientError> lines(const HTTPRequest& request,
                                                                                   std::stop_token stop = {}) = 0;
};

// Where a streamed reply goes as it arrives, so that a large body never sits in memory. Both
// functions run on the thread that called `download`.
struct HTTPBodyReceiver {
    // The head of the final reply (after redirects), with an empty body, before any of its body.
    // Answering false ends the exchange.
    std::function<bool(const HTTPResponse& head)> onResponse;
    // The next piece of the body. Answering false ends the exchange.
    std::function<bool(std::string_view bytes)> onBytes;
    // The head of each redirect reply, in order, before it is followed (a server may say there
    // what the final reply does not, such as the Hub's digest of a file it redirects to). Answering
    // false ends the exchange.
    std::function<bool(const HTTPResponse& head)> onRedirect;
};

// A transport that hands a reply's body over piece by piece (model file downloads).
class HTTPDownloading {
public:
    virtual ~HTTPDownloading() = default;
    // Sends the request like `HTTPTransport::data` and answers the head of the reply once the whole
    // body went to the receiver, whatever the status. A receiver that answers false ends the
    // exchange with `HTTPError::Code::receiverStopped`; a stop request with `cancelled`.
    [[nodiscard]]
    virtual std::expected<HTTPResponse, HTTPError> download(const HTTPRequest& request, const HTTPBodyReceiver& receiver,
                                                            std::stop_token stop = {}) = 0;
};

}  // namespace quorlane
