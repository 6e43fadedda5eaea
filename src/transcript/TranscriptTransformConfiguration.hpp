#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/EnumNames.hpp"
#include "base/JsonFwd.hpp"
#include "base/UUID.hpp"

namespace quorlane {

// The user's deterministic transforms of dictated text: trigger-to-text rules, spoken
// punctuation and a style for the whole text.
struct TranscriptTransformConfiguration {
    static constexpr std::size_t maximumRulesPerList = 256;
    static constexpr std::size_t maximumTriggerCharacters = 128;       // grapheme clusters
    static constexpr std::size_t maximumReplacementCharacters = 2048;  // grapheme clusters

    // Puts `replacement`, unaltered, in place of the spoken `trigger`.
    struct Rule {
        UUID id;
        std::string trigger;
        std::string replacement;

        nlohmann::json toJson() const;
        // "trigger" and "replacement" are required; a missing or null "id" gets a fresh random one.
        [[nodiscard]] static std::expected<Rule, JsonDecodeError> fromJson(const nlohmann::json& value);

        bool operator==(const Rule&) const = default;
    };

    // What happens to the whole text after the rules.
    enum class Style {
        preserve,  // left as the rules produced it
        sentence,  // first letter upper-cased, full stop after a final letter or number
        inline_,   // line breaks removed ("inline" in files)
    };

    std::vector<Rule> replacements;
    std::vector<Rule> snippets;  // prepared snippets; a replacement wins over a snippet of equal trigger length
    bool spokenPunctuation = false;
    Style style = Style::preserve;

    static const TranscriptTransformConfiguration& defaultValue();

    // Each rule list: only the first 256 rules are considered; triggers are trimmed; rules with
    // an empty or over-long trigger are dropped; replacements are cut to their first 2048
    // characters (not trimmed). The flag and the style pass unchanged.
    TranscriptTransformConfiguration validated() const;
    bool isValid() const { return validated() == *this; }

    nlohmann::json toJson() const;
    // The settings file's form. Every key is optional. A rule list or "spokenPunctuation" of the
    // wrong type fails the whole value (the enclosing settings then fall back to the default
    // transforms for that key); a rule that cannot be read is dropped alone and recorded as a
    // fallback; an unknown "style" reads as preserve. Does not validate.
    [[nodiscard]]
    static std::expected<TranscriptTransformConfiguration, JsonDecodeError> fromJson(const nlohmann::json& value);
    // The form of an imported file: as fromJson, but a rule that cannot be read fails the whole
    // value, so an import never quietly loses a rule.
    [[nodiscard]]
    static std::expected<TranscriptTransformConfiguration, JsonDecodeError> fromStrictJson(const nlohmann::json& value);

    bool operator==(const TranscriptTransformConfiguration&) const = default;
};

template <>
struct EnumNames<TranscriptTransformConfiguration::Style> {
    using Style = TranscriptTransformConfiguration::Style;
    static constexpr std::array entries{
        std::pair{Style::preserve, std::string_view("preserve")},
        std::pair{Style::sentence, std::string_view("sentence")},
        std::pair{Style::inline_, std::string_view("inline")},
    };
};

}  // namespace quorlane

template <>
struct std::hash<quorlane::TranscriptTransformConfiguration::Rule> {
    std::size_t operator()(const quorlane::TranscriptTransformConfiguration::Rule& value) const noexcept;
};

template <>
struct std::hash<quorlane::TranscriptTransformConfiguration> {
    std::size_t operator()(const quorlane::TranscriptTransformConfiguration& value) const noexcept;
};
