#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "net/HTTPTransport.hpp"

namespace quorlane {

// A scripted transport for developers and tests: every reply comes from the responder, and the
// last request is kept. The running program never builds one.
class FakeHTTPTransport final : public HTTPTransport {
public:
    struct Reply {
        std::string body;
        int status = 200;
    };
    using Responder = std::function<std::expected<Reply, HTTPError>(const HTTPRequest&)>;

    explicit FakeHTTPTransport(Responder responder);
    // Always answers the text's bytes with `status`.
    FakeHTTPTransport(std::string json, int status);

    // Records the request, then asks the responder (outside the lock); its failure is passed on.
    std::expected<HTTPResponse, HTTPError> data(const HTTPRequest& request, std::stop_token stop = {}) override;

    std::optional<HTTPRequest> lastRequest() const;
    // The last request's body; none before the first request and when it had no body.
    std::optional<std::string> lastBody() const;

private:
    Responder responder_;
    mutable std::mutex lock_;
    std::optional<HTTPRequest> lastRequest_;
};

}  // namespace quorlane
