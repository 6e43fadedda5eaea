/*
 * Answers HTTP requests from a responder function and keeps a copy of the last request under a
 * mutex. The fixed-reply constructor only builds a responder, so both ways of construction share
 * one path through data.
 */
#include "support/FakeHTTPTransport.hpp"

namespace quorlane {

FakeHTTPTransport::FakeHTTPTransport(Responder responder) : responder_(std::move(responder)) {}

FakeHTTPTransport::FakeHTTPTransport(std::string json, int status)
    : responder_([json = std::move(json), status](const HTTPRequest&) -> std::expected<Reply, HTTPError> {
          // Copies the text instead of moving it, so that a second request gets the same body.
          return Reply{json, status};
      }) {}

std::expected<HTTPResponse, HTTPError> FakeHTTPTransport::data(const HTTPRequest& request, std::stop_token) {
    {
        // The lock ends before the responder runs, so a responder may itself call lastRequest
        // without a deadlock.
        std::lock_guard guard(lock_);
        lastRequest_ = request;
    }
    auto reply = responder_(request);
    if (!reply) return std::unexpected(reply.error());
    HTTPResponse response;
    response.status = reply->status;
    response.url = request.url;
    response.body = std::move(reply->body);
    return response;
}

std::optional<HTTPRequest> FakeHTTPTransport::lastRequest() const {
    std::lock_guard guard(lock_);
    return lastRequest_;
}

std::optional<std::string> FakeHTTPTransport::lastBody() const {
    std::lock_guard guard(lock_);
    if (!lastRequest_ || lastRequest_->body.empty()) return std::nullopt;
    return lastRequest_->body;
}

}  // namespace quorlane
