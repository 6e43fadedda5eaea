#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "net/OpenAIClientError.hpp"

namespace quorlane {

class OpenAICompatibleClient;
struct ChatCompletionRequest;

// The pieces of one streamed chat completion, pulled one at a time by a thread that may block.
// Nothing is sent before the first `next`; dropping the stream ends the exchange and nothing
// more is read. A stream holds what it needs and may outlive the client that made it.
class OpenAIChatStream {
public:
    OpenAIChatStream(OpenAIChatStream&&) noexcept;
    OpenAIChatStream& operator=(OpenAIChatStream&&) noexcept;
    ~OpenAIChatStream();

    // The next piece (possibly empty); none once the answer has ended (the end line
    // "data: [DONE]" or the end of the body). A failure ends the stream and is answered again by
    // every later call. A stop request fails it with a cancellation error, never a normal end.
    [[nodiscard]] std::expected<std::optional<std::string>, OpenAIClientError> next(std::stop_token stop = {});

private:
    friend class OpenAICompatibleClient;
    struct State;
    // `request` without "stream": it is set when the transport can stream.
    static OpenAIChatStream make(const OpenAICompatibleClient& client, ChatCompletionRequest request);
    explicit OpenAIChatStream(std::unique_ptr<State> state);
    std::unexpected<OpenAIClientError> fail(OpenAIClientError error);
    std::unique_ptr<State> state_;
};

}  // namespace quorlane
