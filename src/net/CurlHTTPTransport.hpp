#pragma once

#include <memory>

#include "base/Clock.hpp"
#include "net/HTTPTransport.hpp"

namespace quorlane {

// The production transport, over libcurl. Every instance shares one session: DNS answers, TLS
// sessions and idle connections are reused, from any thread; nothing persists (no cookies, cache
// or stored credentials). Only http and https are spoken.
//
// The proxy variables of the environment are honoured, except that a request to this machine
// (localhost, 127.0.0.0/8, ::1) and a request that carries "Authorization" over plain http always
// go straight to the server, so that no proxy ever reads a key in clear.
//
// Redirects (301, 302, 303, 307, 308) are followed here rather than by curl, at most 16 hops and
// only to http or https: whenever a hop leaves the scheme, host or port of the URL the exchange
// started with, "Authorization" is removed and stays removed.
//
// The request's time-out is an idle time-out measured on `clock`; a stop request ends the
// exchange at once with `HTTPError::Code::cancelled`. Lines are read only while the consumer
// asks for them, so a slow consumer holds the server back rather than filling memory; a download
// hands each piece of the body to its receiver as it arrives and keeps none of it.
class CurlHTTPTransport final : public HTTPStreamingTransport, public HTTPDownloading {
public:
    explicit CurlHTTPTransport(std::shared_ptr<Clock> clock = Clock::system());

    [[nodiscard]]
    std::expected<HTTPResponse, HTTPError> data(const HTTPRequest& request, std::stop_token stop = {}) override;
    [[nodiscard]]
    std::expected<std::unique_ptr<HTTPLineStream>, OpenAIClientError> lines(const HTTPRequest& request,
                                                                           std::stop_token stop = {}) override;
    [[nodiscard]]
    std::expected<HTTPResponse, HTTPError> download(const HTTPRequest& request, const HTTPBodyReceiver& receiver,
                                                    std::stop_token stop = {}) override;

private:
    std::shared_ptr<Clock> clock_;
};

}  // namespace quorlane
