/*
 * Converts chat messages and their text or image parts to and from the wire form. Image bytes are
 * base64-encoded into a data URL on the way out and decoded from the URL on the way in. Decoding
 * is lenient about unknown part types and bad image data, but strict about missing keys.
 */
#include "net/ChatMessage.hpp"

#include "base/Base64.hpp"
#include "base/Json.hpp"

namespace quorlane {

namespace {

constexpr std::string_view pngDataURLPrefix = "data:image/png;base64,";

}  // namespace

nlohmann::ordered_json ChatContentPart::toJson() const {
    if (const auto* t = std::get_if<Text>(&value)) return nlohmann::ordered_json{{"type", "text"}, {"text", t->text}};
    // Throws if the variant holds something else, so a third kind of part needs its own branch
    // before this line.
    const auto& image = std::get<ImagePNG>(value);
    std::string url(pngDataURLPrefix);
    url += base64Encoded(image.bytes);
    return nlohmann::ordered_json{{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}};
}

std::expected<ChatContentPart, JsonDecodeError> ChatContentPart::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    std::string type;
    reader->required("type", type);
    // Checked before branching: a failed read could otherwise fall through to the unknown-type
    // result and hide the error.
    if (reader->error()) return std::unexpected(*reader->error());
    if (type == "text") {
        std::string text;
        reader->required("text", text);
        return reader->finish(ChatContentPart::text(std::move(text)));
    }
    if (type == "image_url") {
        const auto* imageURL = reader->find("image_url");
        if (!imageURL) return std::unexpected(JsonDecodeError{"image_url", "missing key"});
        auto inner = JsonObjectReader::open(*imageURL);
        if (!inner) return std::unexpected(inner.error().within("image_url"));
        std::string url;
        inner->required("url", url);
        if (inner->error()) return std::unexpected(inner->error()->within("image_url"));
        // Only the text after the last comma is the payload; the media type is not checked.
        const auto comma = url.rfind(',');
        // For "data:image/png;base64,AAAA" the comma is at index 21, so the payload starts at 22;
        // a URL without a comma is taken whole as base64.
        const std::string_view encoded = comma == std::string::npos ? std::string_view(url) : std::string_view(url).substr(comma + 1);
        // Whatever media type the URL named, the part becomes a PNG part and would be written back
        // as image/png.
        return ChatContentPart::imagePNG(base64Decoded(encoded).value_or(std::string()));
    }
    // Keeps one unfamiliar part from making the whole message fail to decode.
    return ChatContentPart::text("");
}

nlohmann::ordered_json ChatMessage::toJson() const {
    // Starting from an explicit array makes a message without parts write [] rather than null.
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (const auto& part : content) parts.push_back(part.toJson());
    return nlohmann::ordered_json{{"role", role}, {"content", std::move(parts)}};
}

std::expected<ChatMessage, JsonDecodeError> ChatMessage::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    ChatMessage out;
    reader->required("role", out.role);
    reader->required("content", out.content);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
