#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/HTTPTransport.hpp"
#include "support/FakeHTTPTransport.hpp"

namespace quorlane {

// A scripted streaming transport for developers and tests: `lines` delivers the scripted lines
// whatever the one-shot status says, `data` answers the one-shot reply. The last request of
// either is kept. The running program never builds one.
class FakeStreamingTransport final : public HTTPStreamingTransport {
public:
    FakeStreamingTransport(std::vector<std::string> lines, FakeHTTPTransport::Reply oneShot);

    std::expected<HTTPResponse, HTTPError> data(const HTTPRequest& request, std::stop_token stop = {}) override;
    std::expected<std::unique_ptr<HTTPLineStream>, OpenAIClientError> lines(const HTTPRequest& request,
                                                                           std::stop_token stop = {}) override;

    std::optional<HTTPRequest> lastRequest() const;
    // How many scripted lines consumers have taken, over every stream.
    std::size_t linesTaken() const;

private:
    class Stream;

    std::vector<std::string> scriptedLines_;
    FakeHTTPTransport::Reply oneShot_;
    mutable std::mutex lock_;
    std::optional<HTTPRequest> lastRequest_;
    std::shared_ptr<std::atomic<std::size_t>> linesTaken_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace quorlane
