#pragma once

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "base/JsonFwd.hpp"

namespace quorlane {

// One piece of a chat message's content: a text, or a PNG image sent inline as a data URL.
struct ChatContentPart {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct ImagePNG {
        std::string bytes;  // a PNG file, not inspected
        bool operator==(const ImagePNG&) const = default;
    };
    // The nested object of an image part in its JSON form.
    struct ImageURL {
        std::string url;
        bool operator==(const ImageURL&) const = default;
    };

    std::variant<Text, ImagePNG> value;

    static ChatContentPart text(std::string text) { return {Text{std::move(text)}}; }
    static ChatContentPart imagePNG(std::string bytes) { return {ImagePNG{std::move(bytes)}}; }

    // {"type":"text","text":…} or {"type":"image_url","image_url":{"url":"data:image/png;base64,…"}}
    nlohmann::ordered_json toJson() const;
    // An unknown "type" reads as an empty text; an image whose base64 does not decode reads as
    // an image with no bytes.
    [[nodiscard]] static std::expected<ChatContentPart, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ChatContentPart&) const = default;
};

// One message of a conversation; the content is always a list of parts on the wire.
struct ChatMessage {
    std::string role;
    std::vector<ChatContentPart> content;

    static ChatMessage system(std::string text) { return {"system", {ChatContentPart::text(std::move(text))}}; }
    static ChatMessage user(std::vector<ChatContentPart> parts) { return {"user", std::move(parts)}; }

    nlohmann::ordered_json toJson() const;
    [[nodiscard]] static std::expected<ChatMessage, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const ChatMessage&) const = default;
};

}  // namespace quorlane
