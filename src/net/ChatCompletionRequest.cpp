/*
 * Turns a chat-completion request into JSON, then into compact text, and reads one back. Number
 * checks sit in the JSON step, and the text step passes on its error, so a request with a bad
 * number yields no text.
 */
#include "net/ChatCompletionRequest.hpp"

#include <cmath>

#include "base/Json.hpp"

namespace quorlane {

std::expected<nlohmann::ordered_json, WireEncodingError> ChatCompletionRequest::toJson() const {
    // JSON cannot express NaN or infinity, and the library would write them as null, so the
    // request fails instead.
    if (!std::isfinite(temperature)) return std::unexpected(WireEncodingError{"temperature is not a finite number"});
    if (topP && !std::isfinite(*topP)) return std::unexpected(WireEncodingError{"top_p is not a finite number"});
    // An ordered object keeps insertion order, so the assignments below fix the order of keys on
    // the wire.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["model"] = model;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& message : messages) list.push_back(message.toJson());
    out["messages"] = std::move(list);
    out["temperature"] = jsonNumber(temperature);
    if (stream) out["stream"] = *stream;
    // A list that is present but empty is still written, as [], whereas an absent one leaves the
    // key out.
    if (tools) {
        nlohmann::ordered_json toolList = nlohmann::ordered_json::array();
        for (const auto& tool : *tools) {
            if (tool.containsNonFiniteNumber()) return std::unexpected(WireEncodingError{"a tool holds a number that is not finite"});
            toolList.push_back(nlohmann::ordered_json(tool.toJson()));
        }
        out["tools"] = std::move(toolList);
    }
    if (topP) out["top_p"] = jsonNumber(*topP);
    out["max_tokens"] = maxTokens;
    if (toolChoice) out["tool_choice"] = *toolChoice;
    return out;
}

std::expected<std::string, WireEncodingError> ChatCompletionRequest::encoded() const {
    auto json = toJson();
    if (!json) return std::unexpected(json.error());
    // -1 gives text without line breaks or indentation, and false keeps non-ASCII characters as
    // UTF-8. Invalid UTF-8 becomes the replacement character; the default handler would throw.
    return json->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<ChatCompletionRequest, JsonDecodeError> ChatCompletionRequest::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ChatCompletionRequest out;
    reader->required("model", out.model);
    reader->required("messages", out.messages);
    reader->required("temperature", out.temperature);
    reader->required("max_tokens", out.maxTokens);
    readOptional(*reader, "stream", out.stream);
    readOptional(*reader, "tools", out.tools);
    readOptional(*reader, "top_p", out.topP);
    readOptional(*reader, "tool_choice", out.toolChoice);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
