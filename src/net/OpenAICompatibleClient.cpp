/*
 * Builds POST requests for an OpenAI-compatible server, sends them and decodes the replies. The
 * plain operations run in the same order: encode the body, pass it through `send`, which turns
 * exchange failures and statuses into one error type, then decode the JSON. Streaming takes
 * another path: OpenAIChatStream gets a copy of the client and builds its request with
 * `makeRequest`, so address, key and time-out are handled alike. The operations are const and
 * change no member; what they share is the transport.
 */
#include "net/OpenAICompatibleClient.hpp"

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "net/APIEndpointConfig.hpp"
#include "net/ChatCompletionRequest.hpp"
#include "net/TranscriptionResponse.hpp"

namespace quorlane {

namespace {

constexpr std::string_view chatPath = "chat/completions";
constexpr std::string_view transcriptionPath = "audio/transcriptions";
constexpr std::string_view jsonContentType = "application/json";

// Keeps configuration text (a model name, a file name) from closing its quoted string or its
// part of a multipart body.
std::string escapedForMultipart(std::string_view text) {
    // A name such as a"b becomes a%22b. A percent sign already in the text is left as it is, so
    // the mapping cannot be reversed without doubt.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "%22"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

// Text that is not JSON and JSON of the wrong shape both answer none; the callers turn either into
// `malformedResponse`. `T` needs a static `fromJson` whose result tests false on failure.
template <class T>
std::optional<T> decodeReply(std::string_view body) {
    auto json = parseJson(Text::sanitizeUtf8(body));
    if (!json) return std::nullopt;
    auto decoded = T::fromJson(*json);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

}  // namespace

OpenAICompatibleClient::OpenAICompatibleClient(ParsedURL baseURL, std::optional<std::string> apiKey,
                                               std::chrono::duration<double> timeout, std::shared_ptr<HTTPTransport> transport)
    : baseURL_(std::move(baseURL)), apiKey_(std::move(apiKey)), timeout_(timeout), transport_(std::move(transport)) {}

// The URL is put together from its parsed parts rather than by joining text, because the path has
// to go in before the query.
std::string OpenAICompatibleClient::endpointURL(std::string_view path) const {
    std::string out = baseURL_.scheme + "://";
    // A password without a user still needs the separator: it is written as a colon, the password
    // and then "@".
    if (!baseURL_.user.empty() || !baseURL_.password.empty()) {
        out += baseURL_.user;
        if (!baseURL_.password.empty()) out += ":" + baseURL_.password;
        out += "@";
    }
    out += baseURL_.hostForURL();
    if (baseURL_.port) out += ":" + std::to_string(*baseURL_.port);
    // Trailing slashes are cut from a view, so the stored base URL stays unchanged. With
    // "chat/completions", the base paths "/v1", "/v1/" and "/v1//" all give
    // "/v1/chat/completions", and an empty path or "/" gives "/chat/completions".
    std::string_view basePath = baseURL_.path;
    while (basePath.ends_with('/')) basePath.remove_suffix(1);
    out += basePath;
    out += '/';
    out += path;
    // The base URL's own query is kept and follows the endpoint path, so parameters a server
    // requires there reach every operation.
    if (baseURL_.query) out += "?" + *baseURL_.query;
    return out;
}

// Shared by `send` and OpenAIChatStream; a header set here therefore reaches plain and streamed
// requests. The least rate stays unset, which leaves it to the transport's default.
HTTPRequest OpenAICompatibleClient::makeRequest(std::string_view path, std::string body, std::string contentType) const {
    HTTPRequest request;
    request.method = "POST";
    request.url = endpointURL(path);
    request.timeout = timeout_;
    request.headers.set("Content-Type", std::move(contentType));
    // The test runs on the finished URL that will be requested, and so must come after it is set.
    // When the key is withheld the request still goes out, and the caller sees at most the
    // server's refusal.
    if (apiKey_ && APIEndpointConfig::schemeAllowsKey(std::string_view(request.url)))
        request.headers.set("Authorization", "Bearer " + *apiKey_);
    request.body = std::move(body);
    return request;
}

std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::send(std::string_view path, std::string rawBody,
                                                                          std::string contentType, std::stop_token stop) const {
    auto response = transport_->data(makeRequest(path, std::move(rawBody), std::move(contentType)), stop);
    // The stop request is looked at before the result: a reply that arrived complete is discarded
    // too, so a caller that asked to stop never gets a success from here.
    if (stop.stop_requested()) return std::unexpected(OpenAIClientError::cancelled());
    if (!response) {
        if (response.error().is(HTTPError::Code::cancelled)) return std::unexpected(OpenAIClientError::cancelled());
        return std::unexpected(OpenAIClientError::transport(response.error().domainAndCode()));
    }
    // The body of such a reply is dropped and just the number is kept: 204 passes, while 304 and
    // 404 become `http` errors.
    if (response->status < 200 || response->status > 299) return std::unexpected(OpenAIClientError::http(response->status));
    return std::move(response->body);
}

std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::chatCompletion(const std::string& model,
                                                                                   const std::vector<ChatMessage>& messages,
                                                                                   std::int64_t maxTokens, double temperature,
                                                                                   std::optional<double> topP,
                                                                                   std::stop_token stop) const {
    // The values are matched by position, so their order must follow the fields of
    // ChatCompletionRequest; the trailing empty ones leave optional fields unset.
    const ChatCompletionRequest request{model, messages, maxTokens, temperature, topP, std::nullopt, std::nullopt, std::nullopt};
    auto body = request.encoded();
    // Fails before anything is sent. The streamed path reports the same failure as `transport`
    // with the text "quorlane.wire 1", so callers that tell the kinds apart must expect both.
    if (!body) return std::unexpected(OpenAIClientError::encoding(body.error()));
    auto reply = send(chatPath, std::move(*body), std::string(jsonContentType), stop);
    if (!reply) return std::unexpected(reply.error());
    auto decoded = decodeReply<ChatCompletionResponse>(*reply);
    if (!decoded || decoded->choices.empty() || !decoded->choices.front().message.content)
        return std::unexpected(OpenAIClientError::malformedResponse());
    return std::move(*decoded->choices.front().message.content);
}

std::expected<ChatCompletionResponse::Choice::Message, OpenAIClientError> OpenAICompatibleClient::chatCompletionWithTools(
    const std::string& model, const std::vector<ChatMessage>& messages, std::int64_t maxTokens,
    const std::vector<JSONCodable>& tools, double temperature, std::optional<double> topP, std::stop_token stop) const {
    ChatCompletionRequest request{model, messages, maxTokens, temperature, topP, std::nullopt, std::nullopt, std::nullopt};
    // Both fields are set together or not at all: a tool choice without tools would have nothing
    // to choose from.
    if (!tools.empty()) {
        request.tools = tools;
        request.toolChoice = "auto";
    }
    auto body = request.encoded();
    if (!body) return std::unexpected(OpenAIClientError::encoding(body.error()));
    auto reply = send(chatPath, std::move(*body), std::string(jsonContentType), stop);
    if (!reply) return std::unexpected(reply.error());
    auto decoded = decodeReply<ChatCompletionResponse>(*reply);
    // Unlike `chatCompletion`, missing content is no error here, since a reply that only calls
    // tools may have none.
    if (!decoded || decoded->choices.empty()) return std::unexpected(OpenAIClientError::malformedResponse());
    return std::move(decoded->choices.front().message);
}

std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::streamedText(const std::string& model,
                                                                                 const std::vector<ChatMessage>& messages,
                                                                                 std::int64_t maxTokens, double temperature,
                                                                                 std::optional<double> topP,
                                                                                 std::stop_token stop) const {
    // Sends nothing yet; the first `next` below opens the exchange. A failure midway returns the
    // error alone, and the text joined so far is lost with it.
    auto pieces = stream(model, messages, maxTokens, temperature, topP);
    std::string text;
    while (true) {
        auto piece = pieces.next(stop);
        if (!piece) return std::unexpected(piece.error());
        // An absent piece marks the end, whereas an empty one is just appended. An answer that
        // ends without any piece gives an empty string, not an error.
        if (!*piece) break;
        text += **piece;
    }
    // Catches a stop that arrives after the last `next` has checked its token and reported a
    // normal end.
    if (stop.stop_requested()) return std::unexpected(OpenAIClientError::cancelled());
    return text;
}

std::expected<std::string, OpenAIClientError> OpenAICompatibleClient::transcription(std::string_view audio,
                                                                                  std::string_view filename,
                                                                                  std::string_view model,
                                                                                  std::stop_token stop) const {
    // The same length always gives the same boundary: bodies are reproducible.
    const std::string boundary = "quorlane-" + std::to_string(audio.size()) + "-boundary";
    // The audio is copied into the part and again into the body, so for a moment a long recording
    // takes up several times its size in memory.
    std::string body = multipart(boundary, {{"model", std::string(model)}},
                                 MultipartFile{"file", std::string(filename), std::string(audio), "audio/wav"});
    // The header has to name the very boundary the body was built with, or the server cannot find
    // the parts. Audio of 32000 bytes gives "quorlane-32000-boundary" in both places.
    auto reply = send(transcriptionPath, std::move(body), "multipart/form-data; boundary=" + boundary, stop);
    if (!reply) return std::unexpected(reply.error());
    auto decoded = decodeReply<TranscriptionResponse>(*reply);
    if (!decoded) return std::unexpected(OpenAIClientError::malformedResponse());
    return std::move(decoded->text);
}

std::string OpenAICompatibleClient::multipart(std::string_view boundary, const std::map<std::string, std::string>& fields,
                                              const MultipartFile& file) {
    std::string out;
    // Room for the file plus 256 bytes for each part: 1000 bytes of data and one field reserve
    // 1000 + 256 × 2 = 1512. It is an estimate that saves reallocations; longer names or values
    // still fit, as the string grows.
    out.reserve(file.data.size() + 256 * (fields.size() + 1));
    for (const auto& [name, value] : fields) {
        out += "--";
        out += boundary;
        out += "\r\nContent-Disposition: form-data; name=\"";
        out += escapedForMultipart(name);
        // The empty line ends the part's headers; what follows is its value, up to the line break
        // before the next boundary.
        out += "\"\r\n\r\n";
        out += escapedForMultipart(value);
        out += "\r\n";
    }
    out += "--";
    out += boundary;
    out += "\r\nContent-Disposition: form-data; name=\"";
    out += escapedForMultipart(file.name);
    out += "\"; filename=\"";
    out += escapedForMultipart(file.filename);
    out += "\"\r\nContent-Type: ";
    out += file.contentType;
    out += "\r\n\r\n";
    // The bytes go in unescaped, because the escaping used for names would alter binary data.
    out += file.data;
    // This line break belongs to the delimiter and not to the file, so the data keeps its exact
    // length. The two dashes after the boundary mark the end of the whole body.
    out += "\r\n--";
    out += boundary;
    out += "--\r\n";
    return out;
}

OpenAIChatStream OpenAICompatibleClient::stream(const std::string& model, const std::vector<ChatMessage>& messages,
                                                std::int64_t maxTokens, double temperature, std::optional<double> topP) const {
    // The client is copied into the stream's state, so the result does not depend on this object's
    // lifetime. Encoding errors also surface later, from the first `next`.
    return OpenAIChatStream::make(
        *this, ChatCompletionRequest{model, messages, maxTokens, temperature, topP, std::nullopt, std::nullopt, std::nullopt});
}

}  // namespace quorlane
