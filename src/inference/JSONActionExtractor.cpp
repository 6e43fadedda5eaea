/*
 * Turns a planner's reply into an action input in two stages: find the first object in the text,
 * then parse and decode it. Failure at either stage becomes a malformed-output error quoting a
 * snippet of the text concerned.
 */
#include "inference/JSONActionExtractor.hpp"

#include <string>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "inference/JSONOutputExtractor.hpp"

namespace quorlane::JSONActionExtractor {

std::string snippet(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "⏎";
        else
            out += c;
    }
    // Line feeds are already replaced here, so a leading one is kept as "⏎" and not trimmed.
    const auto first = out.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of(" \t") - first + 1);
    // Characters, not bytes: never cut a character in two.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and belong to the character already
        // counted.
        if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
        // Reached only at the start of a 161st character, so a text of exactly 160 gets no
        // ellipsis.
        if (characters == 160) return out.substr(0, i) + "…";
        ++characters;
    }
    return out;
}

std::expected<ComputerToolInput, PlanningError> parse(std::string_view reply) {
    const auto objects = JSONOutputExtractor::objects(reply);
    if (objects.empty())
        return std::unexpected(PlanningError::malformedToolOutput("no JSON object in model output: " + snippet(reply)));
    const std::string& first = objects.front();
    // With exceptions turned off, bad JSON yields a discarded value, which the next line treats
    // like a failed decode.
    const auto value = nlohmann::json::parse(Text::sanitizeUtf8(first), nullptr, false);
    auto input = value.is_discarded() ? std::nullopt : ComputerToolInput::fromJson(value);
    if (!input) return std::unexpected(PlanningError::malformedToolOutput("invalid action JSON: " + snippet(first)));
    return std::move(*input);
}

}  // namespace quorlane::JSONActionExtractor
