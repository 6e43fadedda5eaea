/*
 * Converts a chat-completion reply to and from JSON, one level at a time: the response holds
 * choices, a choice holds a message, and a message may hold text and tool calls. Each level
 * handles just its own keys and passes a decoding error up to its caller. Keys that are ignored on
 * reading are not kept, so writing a decoded reply back does not restore them.
 */
#include "net/ChatCompletionResponse.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::ordered_json ToolCallWire::toJson() const {
    // The library reads a braced list of pairs that start with a string as an object, so the
    // nesting of braces decides the shape: {"function":{"name":…,"arguments":…}}.
    return nlohmann::ordered_json{{"function", {{"name", function.name}, {"arguments", function.arguments}}}};
}

// The nested object has no decoder of its own, so it is opened here with a second reader.
std::expected<ToolCallWire, JsonDecodeError> ToolCallWire::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    const auto* function = reader->find("function");
    if (!function) return std::unexpected(JsonDecodeError{"function", "missing key"});
    auto inner = JsonObjectReader::open(*function);
    // Adds the outer key to the error's path, so that a fault inside the nested object is not
    // mistaken for one at the top level.
    if (!inner) return std::unexpected(inner.error().within("function"));
    ToolCallWire out;
    inner->required("name", out.function.name);
    inner->required("arguments", out.function.arguments);
    if (inner->error()) return std::unexpected(inner->error()->within("function"));
    return out;
}

nlohmann::ordered_json ChatCompletionResponse::Choice::Message::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (content) out["content"] = *content;
    // An empty list is written as [] and an absent one is left out, which keeps the two cases
    // distinct.
    if (toolCalls) {
        nlohmann::ordered_json calls = nlohmann::ordered_json::array();
        for (const auto& call : *toolCalls) calls.push_back(call.toJson());
        out["tool_calls"] = std::move(calls);
    }
    return out;
}

std::expected<ChatCompletionResponse::Choice::Message, JsonDecodeError> ChatCompletionResponse::Choice::Message::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Message out;
    // Both keys are optional, so a message with neither still decodes, with both fields absent.
    readOptional(*reader, "content", out.content);
    readOptional(*reader, "tool_calls", out.toolCalls);
    return reader->finish(std::move(out));
}

nlohmann::ordered_json ChatCompletionResponse::Choice::toJson() const {
    return nlohmann::ordered_json{{"message", message.toJson()}};
}

std::expected<ChatCompletionResponse::Choice, JsonDecodeError> ChatCompletionResponse::Choice::fromJson(
    const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    Choice out;
    reader->required("message", out.message);
    return reader->finish(std::move(out));
}

nlohmann::ordered_json ChatCompletionResponse::toJson() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& choice : choices) list.push_back(choice.toJson());
    return nlohmann::ordered_json{{"choices", std::move(list)}};
}

std::expected<ChatCompletionResponse, JsonDecodeError> ChatCompletionResponse::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ChatCompletionResponse out;
    // No check for an empty list is made here, so a caller must not count on a first choice.
    reader->required("choices", out.choices);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
