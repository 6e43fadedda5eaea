/*
 * Converts transform settings to and from JSON, bounds their rule lists and hashes them. Both
 * public decoders run through one helper and differ only in whether an unreadable rule is dropped
 * or fails the whole value. Decoding applies no size limits, so a caller that needs bounded lists
 * calls validated() on the result.
 */
#include "transcript/TranscriptTransformConfiguration.hpp"

#include <algorithm>

#include "base/Hashing.hpp"
#include "base/Json.hpp"
#include "base/Text.hpp"

namespace quorlane {

namespace {

using Rule = TranscriptTransformConfiguration::Rule;

// The limit counts input positions, not accepted rules: of 300 rules with 10 blank triggers among
// the first 256, 246 come out and the last 44 are never looked at. isValid compares this result
// with the input, so a rule that is dropped, trimmed or cut here makes a configuration invalid.
std::vector<Rule> boundedRules(const std::vector<Rule>& rules) {
    std::vector<Rule> out;
    const std::size_t considered = std::min(rules.size(), TranscriptTransformConfiguration::maximumRulesPerList);
    for (std::size_t i = 0; i < considered; ++i) {
        const auto& rule = rules[i];
        std::string trigger = Text::trimWhitespaceAndNewlines(rule.trigger);
        // The length is measured after trimming, so surrounding white space does not count towards
        // the limit; a trigger of exactly 128 characters stays.
        if (trigger.empty() ||
            Text::graphemeCount(trigger) > TranscriptTransformConfiguration::maximumTriggerCharacters)
            continue;
        out.push_back(Rule{
            .id = rule.id,
            .trigger = std::move(trigger),
            .replacement = Text::prefixGraphemes(
                rule.replacement, TranscriptTransformConfiguration::maximumReplacementCharacters),
        });
    }
    return out;
}

nlohmann::json encodeRules(const std::vector<Rule>& rules) {
    auto out = nlohmann::json::array();
    for (const auto& rule : rules) out.push_back(rule.toJson());
    return out;
}

// A list of the wrong type fails the whole value; a rule that cannot be read costs only itself,
// unless `strictRules`, when it fails the whole value too.
void readRules(JsonObjectReader& reader, std::string_view key, std::vector<Rule>& out, bool strictRules) {
    if (strictRules) {
        reader.strict(key, out);
        return;
    }
    // An earlier error already decides the outcome, so after a bad "replacements" list the
    // "snippets" list is not decoded at all.
    if (reader.error()) return;
    const auto* value = reader.find(key);
    if (!value) return;
    // This has to be a named object: it lives to the end of the function and so covers the
    // decoding below, where an unnamed temporary would already be gone.
    JsonFallbacks::Within at(key);
    auto rules = decodeJsonArrayKeepingValid<Rule>(*value, [](std::size_t, const JsonDecodeError&) {});
    if (rules) out = std::move(*rules);
    else reader.fail(rules.error().within(std::string(key)));
}

[[nodiscard]]
std::expected<TranscriptTransformConfiguration, JsonDecodeError> decodeTransforms(const nlohmann::json& value,
                                                                                  bool strictRules) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    TranscriptTransformConfiguration out;
    readRules(*reader, "replacements", out.replacements, strictRules);
    readRules(*reader, "snippets", out.snippets, strictRules);
    // From here on both forms read alike; strictRules touches only the two lists, so a strict
    // import also takes an unknown style as preserve.
    reader->strict("spokenPunctuation", out.spokenPunctuation);
    reader->tolerant("style", out.style);
    return reader->finish(std::move(out));
}

}  // namespace

nlohmann::json Rule::toJson() const {
    return nlohmann::json{{"id", id.uuidString()}, {"trigger", trigger}, {"replacement", replacement}};
}

std::expected<Rule, JsonDecodeError> Rule::fromJson(const nlohmann::json& value) {
    auto reader = JsonObjectReader::open(value);
    if (!reader) return std::unexpected(reader.error());
    // The random id stands unless a readable "id" replaces it. Equality includes the id, so
    // decoding the same rule twice without one gives two unequal rules.
    Rule out{.id = UUID::random()};
    if (reader->has("id")) {
        std::string text;
        reader->strict("id", text);
        // Parsing only after a successful read keeps the reader's own error for an "id" that is
        // not a string.
        if (!reader->error()) {
            if (auto id = UUID::parse(text)) out.id = *id;
            else reader->fail(JsonDecodeError{"id", "not a UUID"});
        }
    }
    reader->required("trigger", out.trigger);
    reader->required("replacement", out.replacement);
    return reader->finish(std::move(out));
}

const TranscriptTransformConfiguration& TranscriptTransformConfiguration::defaultValue() {
    // Built on the first call, with initialisation that is thread-safe by the language, and valid
    // as a reference until the program exits.
    static const TranscriptTransformConfiguration value{};
    return value;
}

TranscriptTransformConfiguration TranscriptTransformConfiguration::validated() const {
    return TranscriptTransformConfiguration{
        .replacements = boundedRules(replacements),
        .snippets = boundedRules(snippets),
        .spokenPunctuation = spokenPunctuation,
        .style = style,
    };
}

nlohmann::json TranscriptTransformConfiguration::toJson() const {
    return nlohmann::json{
        {"replacements", encodeRules(replacements)},
        {"snippets", encodeRules(snippets)},
        {"spokenPunctuation", spokenPunctuation},
        {"style", jsonEnum(style)},
    };
}

std::expected<TranscriptTransformConfiguration, JsonDecodeError> TranscriptTransformConfiguration::fromJson(
    const nlohmann::json& value) {
    return decodeTransforms(value, false);
}

std::expected<TranscriptTransformConfiguration, JsonDecodeError> TranscriptTransformConfiguration::fromStrictJson(
    const nlohmann::json& value) {
    return decodeTransforms(value, true);
}

}  // namespace quorlane

std::size_t std::hash<quorlane::TranscriptTransformConfiguration::Rule>::operator()(
    const quorlane::TranscriptTransformConfiguration::Rule& value) const noexcept {
    std::hash<std::string> hashString;
    // Covers the same three fields as operator==, so equal rules hash equally; a field added to
    // Rule needs adding here to keep telling rules apart.
    std::size_t seed = std::hash<quorlane::UUID>{}(value.id);
    quorlane::hashCombine(seed, hashString(value.trigger));
    quorlane::hashCombine(seed, hashString(value.replacement));
    return seed;
}

std::size_t std::hash<quorlane::TranscriptTransformConfiguration>::operator()(
    const quorlane::TranscriptTransformConfiguration& value) const noexcept {
    std::hash<quorlane::TranscriptTransformConfiguration::Rule> hashRule;
    // Each list's size goes in ahead of its rules to mark where the list ends. Otherwise rules A,
    // B as replacements with C as a snippet would feed in the same sequence as A with B, C.
    std::size_t seed = value.replacements.size();
    for (const auto& rule : value.replacements) quorlane::hashCombine(seed, hashRule(rule));
    quorlane::hashCombine(seed, value.snippets.size());
    for (const auto& rule : value.snippets) quorlane::hashCombine(seed, hashRule(rule));
    quorlane::hashCombine(seed, std::hash<bool>{}(value.spokenPunctuation));
    quorlane::hashCombine(seed, static_cast<std::size_t>(value.style));
    return seed;
}
