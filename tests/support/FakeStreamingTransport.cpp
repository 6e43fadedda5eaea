/*
 * Plays back scripted lines as a stream, or one fixed reply through data. Each call to lines makes
 * a stream with its own copy of the script and its own position, so every stream starts at the
 * first line. The streams share one atomic counter with the transport, which is how linesTaken
 * sums over all of them.
 */
#include "support/FakeStreamingTransport.hpp"

namespace quorlane {

class FakeStreamingTransport::Stream final : public HTTPLineStream {
public:
    // Shares ownership of the counter, so a stream can still count after its transport is gone.
    Stream(std::vector<std::string> lines, std::shared_ptr<std::atomic<std::size_t>> taken)
        : lines_(std::move(lines)), taken_(std::move(taken)) {}

    std::expected<std::optional<std::string>, OpenAIClientError> nextLine(std::stop_token stop) override {
        // Cancellation is checked first, so a stopped consumer gets the error even when the script
        // has run out.
        if (stop.stop_requested()) return std::unexpected(OpenAIClientError::cancelled());
        // An empty optional marks the normal end and is not counted; with two lines, the third
        // call lands here.
        if (next_ >= lines_.size()) return std::nullopt;
        ++*taken_;
        return lines_[next_++];
    }

private:
    std::vector<std::string> lines_;
    std::shared_ptr<std::atomic<std::size_t>> taken_;
    std::size_t next_ = 0;
};

FakeStreamingTransport::FakeStreamingTransport(std::vector<std::string> lines, FakeHTTPTransport::Reply oneShot)
    : scriptedLines_(std::move(lines)), oneShot_(std::move(oneShot)) {}

std::expected<HTTPResponse, HTTPError> FakeStreamingTransport::data(const HTTPRequest& request, std::stop_token) {
    std::lock_guard guard(lock_);
    lastRequest_ = request;
    HTTPResponse response;
    response.status = oneShot_.status;
    response.url = request.url;
    response.body = oneShot_.body;
    return response;
}

std::expected<std::unique_ptr<HTTPLineStream>, OpenAIClientError> FakeStreamingTransport::lines(const HTTPRequest& request,
                                                                                              std::stop_token) {
    {
        std::lock_guard guard(lock_);
        lastRequest_ = request;
    }
    return std::make_unique<Stream>(scriptedLines_, linesTaken_);
}

std::optional<HTTPRequest> FakeStreamingTransport::lastRequest() const {
    std::lock_guard guard(lock_);
    return lastRequest_;
}

std::size_t FakeStreamingTransport::linesTaken() const { return linesTaken_->load(); }

}  // namespace quorlane
