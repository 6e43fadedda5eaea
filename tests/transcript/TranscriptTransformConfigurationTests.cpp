/*
 * Covers the settings that hold replacements, snippets, spoken punctuation and style, and the
 * versioned document that exports and imports them. Validation trims and bounds the rules, and the
 * document applies it before encoding. Reading comes in two strengths: the settings decoder drops
 * an unreadable rule and records its path, while the strict one used for imports refuses the whole
 * input at that rule. Since rules carry random ids, the tests keep the rules they built and
 * compare against those.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "base/Json.hpp"
#include "support/LogCapture.hpp"
#include "transcript/TranscriptTransformConfiguration.hpp"
#include "transcript/TranscriptVocabularyDocument.hpp"

namespace quorlane {
namespace transcript_TranscriptTransformConfigurationTests {

using Config = TranscriptTransformConfiguration;
using Rule = Config::Rule;

// Draws a new id on each call, so two calls with the same text do not give equal rules.
Rule rule(std::string trigger, std::string replacement = "r") {
    return Rule{.id = UUID::random(), .trigger = std::move(trigger), .replacement = std::move(replacement)};
}

std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::expected<Config, JsonDecodeError> decode(const char* text) { return Config::fromJson(nlohmann::json::parse(text)); }

TEST(TranscriptTransformConfiguration, DefaultRoundTrips) {
    const auto& defaults = Config::defaultValue();
    EXPECT_TRUE(defaults.isValid());
    // The exact string also fixes the order of the keys: nlohmann::json sorts object keys by name,
    // which makes equal settings produce equal text.
    EXPECT_EQ(dumpJson(defaults.toJson()), R"({"replacements":[],"snippets":[],"spokenPunctuation":false,"style":"preserve"})");
    EXPECT_EQ(decodeJson<Config>(defaults.toJson()), defaults);
    EXPECT_EQ(decode("{}"), defaults);
    // The trailing underscore is there because inline is a C++ keyword; the JSON spelling is
    // "inline".
    EXPECT_EQ(allCases<Config::Style>(), (std::array{Config::Style::preserve, Config::Style::sentence, Config::Style::inline_}));
}

TEST(TranscriptTransformConfiguration, ValidationBoundsEachRule) {
    // "é" written as e + combining accent: two code points, one character.
    const std::string accented = "e\u0301";
    const std::string flag = "\U0001F1E9\U0001F1EA";  // one character, two code points, eight bytes
    struct Case {
        const char* name;
        std::string trigger;
        std::string replacement;
        std::optional<std::pair<std::string, std::string>> kept;  // trigger, replacement
    };
    // Lengths count characters as a reader sees them. 128 accented letters are 256 code points and
    // still pass; one more drops the rule. A long replacement is cut instead, and between
    // characters: 2048 flags remain whole, 4096 code points. Trimming applies to the trigger alone
    // and includes Unicode spaces such as U+00A0.
    const Case cases[] = {
        {"trigger trimmed", "  btw \n", "by the way", std::pair{std::string("btw"), std::string("by the way")}},
        {"blank trigger dropped", " \t\u00A0\u2029", "x", std::nullopt},
        {"128 characters stay", repeated(accented, 128), "x", std::pair{repeated(accented, 128), std::string("x")}},
        {"129 characters go", repeated(accented, 129), "x", std::nullopt},
        {"replacement cut to 2048 characters", "long", repeated(flag, 3000), std::pair{std::string("long"), repeated(flag, 2048)}},
        {"replacement not trimmed", "note", " (note) ", std::pair{std::string("note"), std::string(" (note) ")}},
        {"empty replacement stays", "um", "", std::pair{std::string("um"), std::string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two rules share their text but not their id, so a mix-up between the lists would
        // show in the id check.
        const Rule replacement = rule(c.trigger, c.replacement);
        const Rule snippet = rule(c.trigger, c.replacement);
        auto valid = Config{.replacements = {replacement}, .snippets = {snippet}}.validated();
        // Pointers let one loop body check both lists without copying them.
        for (const auto& [list, original] : {std::pair{&valid.replacements, &replacement}, std::pair{&valid.snippets, &snippet}}) {
            if (!c.kept) {
                EXPECT_TRUE(list->empty());
                continue;
            }
            ASSERT_EQ(list->size(), 1u);
            EXPECT_EQ((*list)[0].id, original->id);
            EXPECT_EQ((*list)[0].trigger, c.kept->first);
            EXPECT_EQ((*list)[0].replacement, c.kept->second);
        }
        // Holds for the emptied lists too: whatever validation returns must itself count as valid.
        EXPECT_TRUE(valid.isValid());
    }
}

TEST(TranscriptTransformConfiguration, ValidationConsidersOnlyTheFirst256Rules) {
    std::vector<Rule> valid;
    for (int i = 0; i < 300; ++i) valid.push_back(rule("t" + std::to_string(i)));
    Config config{.replacements = valid, .spokenPunctuation = true, .style = Config::Style::inline_};
    auto bounded = config.validated();
    ASSERT_EQ(bounded.replacements.size(), 256u);
    // Of t0 to t299 the first 256 are kept, so the last one is t255 and the order is unchanged.
    EXPECT_EQ(bounded.replacements.back().trigger, "t255");
    EXPECT_TRUE(bounded.spokenPunctuation);
    EXPECT_EQ(bounded.style, Config::Style::inline_);

    // Blank rules use up the limit before they are dropped. "late" sits at index 256, is not
    // looked at, and the list ends up empty.
    std::vector<Rule> blanksFirst(256, rule(" "));
    blanksFirst.push_back(rule("late"));
    EXPECT_TRUE(Config{.snippets = blanksFirst}.validated().snippets.empty());
}

TEST(TranscriptTransformConfiguration, DecodingRules) {
    struct Case {
        const char* json;
        Config::Style style;
        bool spokenPunctuation;
    };
    // An unknown or mistyped style falls back to preserve, null counts as a missing key, and
    // unknown keys are ignored.
    const Case cases[] = {
        {R"({})", Config::Style::preserve, false},
        {R"({"style": "shout"})", Config::Style::preserve, false},
        {R"({"style": 2, "spokenPunctuation": null, "replacements": null})", Config::Style::preserve, false},
        {R"({"style": "inline", "spokenPunctuation": true, "other": {}})", Config::Style::inline_, true},
        {R"({"style": "sentence"})", Config::Style::sentence, false},
    };
    for (const auto& c : cases) {
        auto decoded = decode(c.json);
        ASSERT_TRUE(decoded) << c.json;
        EXPECT_EQ(decoded->style, c.style) << c.json;
        EXPECT_EQ(decoded->spokenPunctuation, c.spokenPunctuation) << c.json;
    }
    // Unlike the style, a flag or list of the wrong type fails the whole decode, as does a top
    // level that is not an object.
    for (const char* text : {R"({"spokenPunctuation": "yes"})", R"({"replacements": "btw"})", R"({"snippets": {}})", "[]"})
        EXPECT_FALSE(decode(text)) << text;
}

TEST(TranscriptTransformConfiguration, UnreadableRulesAreDroppedAloneInSettingsButFailAnImport) {
    // Of the four replacements, the first and last are readable: an id of null is treated as
    // missing, while a malformed id makes its rule unreadable.
    const std::string text = R"({"replacements": [
        {"id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "trigger": "btw", "replacement": "by the way"},
        {"trigger": "private words"},
        {"id": "not-a-uuid", "trigger": "a", "replacement": "b"},
        {"trigger": "asap", "replacement": "as soon as possible", "id": null}],
        "snippets": [7]})";
    test::LogCapture log;
    // Must exist before decoding starts, since it collects the paths reported during its lifetime.
    JsonFallbacks::Scope fallbacks;
    auto decoded = decode(text.c_str());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->replacements.size(), 2u);
    EXPECT_EQ(decoded->replacements[0].id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(decoded->replacements[1].trigger, "asap");
    EXPECT_TRUE(decoded->snippets.empty());
    // Indexes refer to the array in the source, not to the shortened result. The paths carry
    // position and key but none of the rule's text, such as "private words".
    EXPECT_EQ(fallbacks.paths(), (std::vector<std::string>{"replacements[1].replacement", "replacements[2].id",
                                                           "snippets[0]"}));
    // Decoding itself never logs: whoever loaded the file reports the paths.
    EXPECT_TRUE(log.all().empty());

    // An imported file is read whole or not at all.
    const auto strict = TranscriptTransformConfiguration::fromStrictJson(nlohmann::json::parse(text));
    ASSERT_FALSE(strict);
    // The strict reader reports the first unreadable rule, the same path the lenient one lists
    // first.
    EXPECT_EQ(strict.error().path, "replacements[1].replacement");
    // One bad snippet is enough to refuse the import, even though the one before it is readable.
    // The error path is given from the top of the document.
    const auto imported = TranscriptVocabularyDocument::read(R"({"version":1,"configuration":{"snippets":[
        {"trigger": "sig", "replacement": "Regards"}, {"replacement": "no trigger"}]}})");
    ASSERT_FALSE(imported);
    EXPECT_EQ(describe(imported.error()), "configuration.snippets[1].trigger: missing key");
}

TEST(TranscriptTransformConfiguration, RulesWithoutIdGetAFreshOneEachRead) {
    // Without an id in the JSON each read draws a new one, so reading the same text twice gives
    // unequal rules. Once written by toJson the id is stored and survives the round trip.
    const auto json = nlohmann::json::parse(R"({"trigger": "btw", "replacement": "by the way"})");
    auto first = Rule::fromJson(json);
    auto second = Rule::fromJson(json);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(Rule::fromJson(first->toJson()), *first);
}

TEST(TranscriptTransformConfiguration, EqualValuesHashAlike) {
    // One rule is copied into both values; two calls to rule() would differ in id and make them
    // unequal.
    auto r = rule("btw");
    Config a{.replacements = {r}};
    Config b{.replacements = {r}};
    EXPECT_EQ(std::hash<Config>{}(a), std::hash<Config>{}(b));
    std::unordered_set<Config> set{a, b, Config{.snippets = {r}}, Config{.style = Config::Style::sentence}};
    // Four insertions leave three entries: a and b are equal, but the same rule held as a snippet
    // is a different value.
    EXPECT_EQ(set.size(), 3u);
}

using Document = TranscriptVocabularyDocument;

TEST(TranscriptVocabularyDocument, ExportAndImportKeepTheValidatedRules) {
    // Validation trims the first trigger and drops the blank rule, but keeps the line break and
    // the trailing space of the snippet.
    Config config{.replacements = {rule("  btw  ", "by the way"), rule(" ")},
                  .snippets = {rule("sig", "Best,\nDana ")},
                  .spokenPunctuation = true,
                  .style = Config::Style::sentence};
    Document document(config);
    EXPECT_EQ(document.version, 1);
    // The constructor has already validated, so the encoded bytes contain the cleaned rules and
    // not the ones passed in.
    EXPECT_EQ(document.configuration, config.validated());
    const std::string bytes = document.encoded();
    EXPECT_EQ(bytes.find('\n'), std::string::npos);  // compact; the newline in the snippet is escaped
    EXPECT_TRUE(bytes.starts_with(R"({"configuration":{"replacements":[{"id":")")) << bytes;

    auto imported = Document::read(bytes);
    ASSERT_TRUE(imported);
    EXPECT_EQ(*imported, config.validated());
    // The dropped rule came second, so index 0 means the same rule on both sides.
    EXPECT_EQ(imported->replacements[0].id, config.replacements[0].id);

    auto example = Document::read(
        R"({"version":1,"configuration":{"replacements":[],"snippets":[],"spokenPunctuation":true,"style":"sentence"}})");
    ASSERT_TRUE(example);
    EXPECT_EQ(*example, (Config{.spokenPunctuation = true, .style = Config::Style::sentence}));
}

TEST(TranscriptVocabularyDocument, RefusedDocuments) {
    const std::string small = R"({"version":1,"configuration":{}})";
    // JSON allows trailing white space, so padding changes the size and nothing else. At exactly
    // 2,000,000 bytes the text is read; one more space refuses it.
    std::string atLimit = small + std::string(Document::maximumBytes - small.size(), ' ');
    ASSERT_EQ(atLimit.size(), 2'000'000u);
    EXPECT_TRUE(Document::read(atLimit));
    auto tooLarge = Document::read(atLimit + " ");
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error(), Document::ReadError(Document::DocumentError::tooLarge));
    EXPECT_EQ(describe(tooLarge.error()), "the file is larger than 2,000,000 bytes");

    // A well-formed document with another version has its own error, distinct from the decoding
    // errors below.
    EXPECT_EQ(Document::read(R"({"version":2,"configuration":{}})").error(),
              Document::ReadError(Document::DocumentError::unsupportedVersion));
    // A version that is missing or is a string counts as a decoding error, not as an unsupported
    // version. So do text that is no JSON and empty input.
    for (const char* text : {R"({"configuration":{}})", R"({"version":1})", R"({"version":"1","configuration":{}})",
                             R"({"version":1,"configuration":{"spokenPunctuation":"yes"}})", "not json", ""}) {
        auto read = Document::read(text);
        ASSERT_FALSE(read) << text;
        EXPECT_TRUE(std::holds_alternative<JsonDecodeError>(read.error())) << text;
    }
}

}  // namespace
using namespace transcript_TranscriptTransformConfigurationTests;
}  // namespace quorlane
