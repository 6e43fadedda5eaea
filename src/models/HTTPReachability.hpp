#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

#include "base/ParsedURL.hpp"

namespace quorlane {

class HTTPTransport;

// Whether the endpoint at a URL answers. Blocking; call it off the main thread.
class HTTPReachability {
public:
    virtual ~HTTPReachability() = default;
    virtual bool reachable(const ParsedURL& url, std::stop_token stop = {}) = 0;
};

// Sends one GET to the base URL, without headers or key, with a short time-out, and drops the
// body: any HTTP reply below 500 counts as reachable; a failed exchange, a time-out or a server
// error does not.
class TransportHTTPReachability final : public HTTPReachability {
public:
    static constexpr std::chrono::duration<double> defaultTimeout{2.0};

    explicit TransportHTTPReachability(std::shared_ptr<HTTPTransport> transport,
                                       std::chrono::duration<double> timeout = defaultTimeout);

    bool reachable(const ParsedURL& url, std::stop_token stop = {}) override;

private:
    std::shared_ptr<HTTPTransport> transport_;
    std::chrono::duration<double> timeout_;
};

}  // namespace quorlane
