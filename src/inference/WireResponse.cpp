/*
 * Converts a WireResponse to JSON and back, handing each tool call to WireToolCall's own coding.
 */
#include "inference/WireResponse.hpp"

#include "base/Json.hpp"

namespace quorlane {

nlohmann::json WireResponse::toJson() const {
    nlohmann::json out = {{"rawText", rawText}};
    // An empty list still writes an empty array, so absent and empty stay different when the JSON
    // is read back.
    if (toolCalls) {
        auto calls = nlohmann::json::array();
        for (const auto& call : *toolCalls) calls.push_back(call.toJson());
        out["toolCalls"] = std::move(calls);
    }
    return out;
}

std::expected<WireResponse, JsonDecodeError> WireResponse::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    WireResponse out;
    reader->required("rawText", out.rawText);
    readOptional(*reader, "toolCalls", out.toolCalls);
    return reader->finish(std::move(out));
}

}  // namespace quorlane
