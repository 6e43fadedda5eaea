/*
 * Turns the lines of a streamed reply into pieces of answer text, one for each call of `next`. The
 * first call sends the request; later calls read lines, feed them to the parser and queue what it
 * yields, until the parser sees the end line or the body ends. Two fallbacks answer the whole text
 * as one piece: a transport that cannot stream, and a server that replies with plain JSON. The
 * phase, the queue and the stored failure live in a heap-allocated state without a lock, so calls
 * on one stream must not overlap.
 */
#include "net/OpenAIChatStream.hpp"

#include <deque>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "net/ChatCompletionRequest.hpp"
#include "net/OpenAICompatibleClient.hpp"
#include "net/OpenAISSEParser.hpp"

namespace quorlane {

struct OpenAIChatStream::State {
    enum class Phase { notStarted, streaming, finished, failed };

    // A copy, not a reference: it shares ownership of the transport, which keeps the stream usable
    // after the original client is gone.
    OpenAICompatibleClient client;
    ChatCompletionRequest request;
    Phase phase = Phase::notStarted;
    std::unique_ptr<HTTPLineStream> lines;
    OpenAISSEParser parser;
    // One line may yield several pieces; those not yet handed out wait here for the following
    // calls.
    std::deque<std::string> pending;
    std::optional<OpenAIClientError> failure;
    // Servers that ignore "stream": true answer one plain JSON body; it is kept until the first
    // streamed piece shows the answer is a stream after all.
    bool streamed = false;
    std::string plainBody;
};

namespace {

// 8 × 1,048,576 = 8,388,608 bytes, counting the line feed added to each line; it bounds what is
// kept for the plain JSON fallback.
constexpr std::size_t plainBodyLimit = 8u << 20;

// The first choice's message text of a whole (not streamed) completion.
[[nodiscard]] std::expected<std::string, OpenAIClientError> plainContent(const std::string& body) {
    auto json = parseJson(Text::sanitizeUtf8(body));
    auto decoded = json ? ChatCompletionResponse::fromJson(*json)
                        : std::expected<ChatCompletionResponse, JsonDecodeError>(std::unexpected(json.error()));
    // Content that is present but empty passes and becomes an empty piece; a missing choice or
    // missing content is malformed.
    if (!decoded || decoded->choices.empty() || !decoded->choices.front().message.content)
        return std::unexpected(OpenAIClientError::malformedResponse());
    return std::move(*decoded->choices.front().message.content);
}

}  // namespace

OpenAIChatStream OpenAIChatStream::make(const OpenAICompatibleClient& client, ChatCompletionRequest request) {
    return OpenAIChatStream(std::unique_ptr<State>(new State{client, std::move(request)}));
}

OpenAIChatStream::OpenAIChatStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
OpenAIChatStream::OpenAIChatStream(OpenAIChatStream&&) noexcept = default;
OpenAIChatStream& OpenAIChatStream::operator=(OpenAIChatStream&&) noexcept = default;
OpenAIChatStream::~OpenAIChatStream() = default;

std::unexpected<OpenAIClientError> OpenAIChatStream::fail(OpenAIClientError error) {
    auto& s = *state_;
    // The error is copied here because the return below moves it out. Releasing the lines ends the
    // transfer, and queued pieces are dropped, so no text follows a failure.
    s.failure = error;
    s.phase = State::Phase::failed;
    s.lines.reset();
    s.pending.clear();
    return std::unexpected(std::move(error));
}

std::expected<std::optional<std::string>, OpenAIClientError> OpenAIChatStream::next(std::stop_token stop) {
    auto& s = *state_;
    // The stored failure is checked before the stop token, so a later stop request does not
    // replace the first error. The token in turn comes before the queue: a stop wins over pieces
    // already received, and even over a finished stream.
    if (s.failure) return std::unexpected(*s.failure);
    if (stop.stop_requested()) return fail(OpenAIClientError::cancelled());
    const auto takePending = [&]() -> std::optional<std::string> {
        std::string piece = std::move(s.pending.front());
        s.pending.pop_front();
        return piece;
    };
    // The queue is emptied before the phase is looked at, since the end line may already have set
    // `finished` while pieces still wait.
    if (!s.pending.empty()) return takePending();
    if (s.phase == State::Phase::finished) return std::nullopt;

    if (s.phase == State::Phase::notStarted) {
        auto* streaming = dynamic_cast<HTTPStreamingTransport*>(s.client.transport_.get());
        if (streaming == nullptr) {
            // A transport that cannot stream: one plain completion, answered as one piece.
            auto body = s.request.encoded();
            if (!body) return fail(OpenAIClientError::transport(body.error().domainAndCode()));
            auto reply = s.client.send("chat/completions", std::move(*body), "application/json", stop);
            if (!reply) return fail(reply.error());
            auto content = plainContent(*reply);
            if (!content) return fail(content.error());
            s.phase = State::Phase::finished;
            return std::move(*content);
        }
        // The flag is set on a copy, which leaves the stored request as the caller gave it.
        ChatCompletionRequest request = s.request;
        request.stream = true;
        auto body = request.encoded();
        if (!body) return fail(OpenAIClientError::transport(body.error().domainAndCode()));
        auto opened = streaming->lines(s.client.makeRequest("chat/completions", std::move(*body), "application/json"), stop);
        // Checked before the result, so that an error caused by the stop reads as a cancellation;
        // a stream opened in the meantime is dropped.
        if (stop.stop_requested()) return fail(OpenAIClientError::cancelled());
        if (!opened) return fail(opened.error());
        s.lines = std::move(*opened);
        s.phase = State::Phase::streaming;
    }

    while (true) {
        auto line = s.lines->nextLine(stop);
        if (stop.stop_requested()) return fail(OpenAIClientError::cancelled());
        if (!line) return fail(line.error());
        if (!*line) {
            s.phase = State::Phase::finished;
            s.lines.reset();
            // The kept text counts as a plain completion only when no piece was parsed, no end
            // line was seen and it begins with a brace. Otherwise the body's end is a normal end,
            // even if no text came.
            if (!s.streamed && !s.parser.isDone() && Text::trimWhitespaceAndNewlines(s.plainBody).starts_with('{')) {
                auto content = plainContent(s.plainBody);
                s.plainBody.clear();
                if (!content) return fail(content.error());
                return std::move(*content);
            }
            return std::nullopt;
        }
        // `nextLine` strips the line end and the parser is fed complete lines, so one is put back:
        // "data: x" goes in as "data: x\n".
        std::string text = std::move(**line);
        text += '\n';
        if (!s.streamed && s.plainBody.size() + text.size() <= plainBodyLimit) s.plainBody += text;
        for (auto& piece : s.parser.feed(text)) {
            s.streamed = true;
            s.pending.push_back(std::move(piece));
        }
        if (s.streamed) s.plainBody.clear();
        if (s.parser.isDone()) {
            // Lines after the end line are never read.
            s.phase = State::Phase::finished;
            s.lines.reset();
        }
        // A line that yields no piece falls through to the next read, so one call may consume many
        // lines.
        if (!s.pending.empty()) return takePending();
        if (s.phase == State::Phase::finished) return std::nullopt;
    }
}

}  // namespace quorlane
