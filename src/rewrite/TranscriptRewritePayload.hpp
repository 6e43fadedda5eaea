#pragma once

#include <expected>
#include <string>
#include <variant>

#include "base/JsonFwd.hpp"

namespace quorlane {

// The one reply a rewrite model may give: {"transcript": "<text>"} and nothing else.
struct TranscriptRewritePayload {
    std::string transcript;

    // The object's keys must be exactly "transcript" (no other, none missing, no other
    // spelling: invalidSchema), and its value a JSON string (else a type mismatch).
    [[nodiscard]] static std::expected<TranscriptRewritePayload, JsonDecodeError> fromJson(const nlohmann::json& value);

    bool operator==(const TranscriptRewritePayload&) const = default;
};

// Why an object is not a payload because of its keys.
enum class TranscriptRewritePayloadError {
    invalidSchema,
};

// The reading of one rewrite reply.
struct StructuredRewriteParseResult {
    struct Text {
        std::string text;
        bool operator==(const Text&) const = default;
    };
    struct NoUsableText {
        bool operator==(const NoUsableText&) const = default;
    };
    struct NoValidPayload {
        bool operator==(const NoValidPayload&) const = default;
    };

    std::variant<Text, NoUsableText, NoValidPayload> value;

    static StructuredRewriteParseResult text(std::string text) { return {Text{std::move(text)}}; }
    static StructuredRewriteParseResult noUsableText() { return {NoUsableText{}}; }
    static StructuredRewriteParseResult noValidPayload() { return {NoValidPayload{}}; }

    // The rewritten text, or null for the other two outcomes.
    const std::string* rewrittenText() const {
        const auto* t = std::get_if<Text>(&value);
        return t ? &t->text : nullptr;
    }

    bool operator==(const StructuredRewriteParseResult&) const = default;
};

}  // namespace quorlane
