/*
 * Converts a WireRequest to JSON and back. Encoding writes the three plain keys every time and
 * each optional one just when it is set. Decoding opens the value as an object, passes one reader
 * through the fields, and lets finish return either the filled request or the decode error.
 */
#include "inference/WireRequest.hpp"

#include "base/Base64.hpp"
#include "base/Json.hpp"

namespace quorlane {

namespace {

// Lets the image go through readOptional like the other optional fields: the reader calls this
// fromJson, which accepts a string and decodes it to bytes.
struct Base64Bytes {
    std::vector<std::uint8_t> bytes;
    static std::expected<Base64Bytes, JsonDecodeError> fromJson(const nlohmann::json& value) {
        if (!value.is_string()) return std::unexpected(JsonDecodeError::typeMismatch("a base64 string", value));
        auto decoded = base64Decoded(value.get_ref<const std::string&>());
        if (!decoded) return std::unexpected(JsonDecodeError{"", "invalid base64"});
        return Base64Bytes{std::vector<std::uint8_t>(decoded->begin(), decoded->end())};
    }
};

}  // namespace

nlohmann::json WireRequest::toJson() const {
    nlohmann::json out = {{"systemPrompt", systemPrompt}, {"userText", userText}, {"maxTokens", maxTokens}};
    // Tests the optional, not the byte count, so an image present with zero bytes still writes its
    // key.
    if (image) out["image"] = base64Encoded(std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    // A present but empty list is written as an empty array, which keeps it distinct from an
    // absent one after a round trip.
    if (toolSpecs) {
        auto specs = nlohmann::json::array();
        for (const auto& spec : *toolSpecs) specs.push_back(spec.toJson());
        out["toolSpecs"] = std::move(specs);
    }
    if (outcome) out["outcome"] = outcome->toJson();
    if (temperature) out["temperature"] = jsonNumber(*temperature);
    if (topP) out["topP"] = jsonNumber(*topP);
    if (repetitionPenalty) out["repetitionPenalty"] = jsonNumber(*repetitionPenalty);
    return out;
}

std::expected<WireRequest, JsonDecodeError> WireRequest::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WireRequest out;
    reader->required("systemPrompt", out.systemPrompt);
    reader->required("userText", out.userText);
    std::optional<Base64Bytes> image;
    readOptional(*reader, "image", image);
    if (image) out.image = std::move(image->bytes);
    reader->required("maxTokens", out.maxTokens);
    readOptional(*reader, "toolSpecs", out.toolSpecs);
    readOptional(*reader, "outcome", out.outcome);
    readOptional(*reader, "temperature", out.temperature);
    readOptional(*reader, "topP", out.topP);
    readOptional(*reader, "repetitionPenalty", out.repetitionPenalty);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
