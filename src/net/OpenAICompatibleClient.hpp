#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/JSONCodable.hpp"
#include "base/ParsedURL.hpp"
#include "net/ChatCompletionResponse.hpp"
#include "net/ChatMessage.hpp"
#include "net/HTTPTransport.hpp"
#include "net/OpenAIChatStream.hpp"
#include "net/OpenAIClientError.hpp"

namespace quorlane {

// The one client for OpenAI-compatible servers: chat completions (plain, with tools, streamed)
// and audio transcription. Each operation is one POST to a path under the base URL; the client
// neither retries nor logs, its callers decide. Calls block: make them off the main thread.
//
// The bearer key goes only where APIEndpointConfig::schemeAllowsKey allows it for the request's
// URL (https, or plain http to this machine); elsewhere it is withheld and the request is sent
// without it. No key, header or URL query ever appears in an error.
class OpenAICompatibleClient {
public:
    struct MultipartFile {
        std::string name;  // the part's name
        std::string filename;
        std::string data;
        std::string contentType;
    };

    OpenAICompatibleClient(ParsedURL baseURL, std::optional<std::string> apiKey, std::chrono::duration<double> timeout,
                           std::shared_ptr<HTTPTransport> transport);

    const ParsedURL& baseURL() const { return baseURL_; }
    const std::optional<std::string>& apiKey() const { return apiKey_; }
    std::chrono::duration<double> timeout() const { return timeout_; }

    // The first choice's text, unchanged (possibly empty); `malformedResponse` when there is no
    // choice or it has no content. A request that cannot be encoded fails with `encoding`.
    [[nodiscard]] std::expected<std::string, OpenAIClientError> chatCompletion(const std::string& model,
                                                                 const std::vector<ChatMessage>& messages,
                                                                 std::int64_t maxTokens, double temperature,
                                                                 std::optional<double> topP, std::stop_token stop = {}) const;

    // The first choice's message; content and tool calls may both be absent. With no tools,
    // "tools" and "tool_choice" are not sent; otherwise "tool_choice" is "auto".
    [[nodiscard]] std::expected<ChatCompletionResponse::Choice::Message, OpenAIClientError> chatCompletionWithTools(
        const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
        const std::vector<JSONCodable>& tools, double temperature, std::optional<double> topP,
        std::stop_token stop = {}) const;

    // The answer's pieces as they arrive. Over a transport that cannot stream, the whole answer
    // comes as one piece.
    OpenAIChatStream stream(const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
                            double temperature, std::optional<double> topP) const;

    // Every piece of `stream` joined. A stop request fails it with a cancellation error; it never
    // answers with the text gathered so far.
    [[nodiscard]] std::expected<std::string, OpenAIClientError> streamedText(const std::string& model,
                                                               const std::vector<ChatMessage>& messages,
                                                               std::int64_t maxTokens, double temperature,
                                                               std::optional<double> topP, std::stop_token stop = {}) const;

    // Uploads a WAV file to "audio/transcriptions" and answers the transcript text unchanged.
    [[nodiscard]]
    std::expected<std::string, OpenAIClientError> transcription(std::string_view audio, std::string_view filename,
                                                                std::string_view model, std::stop_token stop = {}) const;

    // A multipart/form-data body: the fields in ascending order of their names, then the file.
    // Names, values and the file name have '"', CR and LF percent-escaped, so that no text can
    // close its part or start another.
    static std::string multipart(std::string_view boundary, const std::map<std::string, std::string>& fields,
                                 const MultipartFile& file);

    // The base URL with `path` appended after exactly one "/".
    std::string endpointURL(std::string_view path) const;

private:
    friend class OpenAIChatStream;

    HTTPRequest makeRequest(std::string_view path, std::string body, std::string contentType) const;
    [[nodiscard]]
    std::expected<std::string, OpenAIClientError> send(std::string_view path, std::string rawBody, std::string contentType,
                                                       std::stop_token stop) const;

    ParsedURL baseURL_;
    std::optional<std::string> apiKey_;
    std::chrono::duration<double> timeout_;
    std::shared_ptr<HTTPTransport> transport_;
};

}  // namespace quorlane
