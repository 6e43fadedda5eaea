/*
 * Checks the settings for transcript rewriting from decoding through validation, prompt rendering
 * and encoding to hashing. Two stages matter throughout. Decoding rejects wrongly typed scalars,
 * falls back on some unreadable parts and works out which preset the prompts belong to, but leaves
 * numbers out of range; validated() then returns a corrected copy with clamped numbers, trimmed
 * ids and a fresh preset choice. The selected preset is tied to the two prompt texts, so the tests
 * vary prompts and id together.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "base/Json.hpp"
#include "rewrite/TranscriptProcessingConfiguration.hpp"
#include "rewrite/TranscriptRewritePresetLibrary.hpp"
#include "support/LogCapture.hpp"

namespace quorlane {
namespace rewrite_TranscriptProcessingConfigurationTests {

using Config = TranscriptProcessingConfiguration;
namespace Library = TranscriptRewritePresetLibrary;

// Malformed text makes nlohmann::json::parse throw before fromJson runs, so the texts passed here
// have to be well-formed JSON; wrong types and shapes come back as the error side of the expected.
std::expected<Config, JsonDecodeError> decode(const char* text) { return Config::fromJson(nlohmann::json::parse(text)); }

TranscriptRewritePreset userPreset(std::string id, std::string system, std::string user) {
    return TranscriptRewritePreset{.id = std::move(id), .name = "Mine", .systemPrompt = std::move(system),
                                   .userPromptTemplate = std::move(user)};
}

TEST(TranscriptProcessingConfiguration, DefaultSelectsTheDefaultPresetAndRoundTrips) {
    const auto& defaults = Config::defaultValue();
    EXPECT_EQ(&defaults, &Config::defaultValue());
    EXPECT_EQ(defaults, Config{});
    EXPECT_EQ(defaults.selectedPresetID, std::optional<std::string>("rewrite.faithful-cleanup"));
    EXPECT_EQ(defaults.systemPrompt, Library::defaultPreset().systemPrompt);
    EXPECT_EQ(Config::defaultUserPromptTemplate(), Library::defaultPreset().userPromptTemplate);
    EXPECT_EQ(defaults.modelID, "mlx-community/Qwen3-1.7B-4bit");
    EXPECT_TRUE(defaults.isValid());
    EXPECT_EQ(decodeJson<Config>(defaults.toJson()), defaults);
    EXPECT_EQ(decode("{}"), defaults);

    const auto json = defaults.toJson();
    // The count includes selectedPresetID, which toJson leaves out when it is unset.
    EXPECT_EQ(json.size(), 14u);
    EXPECT_EQ(dumpJson(json["timeout"]), "60");
    EXPECT_EQ(dumpJson(json["api"]), R"({"apiKey":"","baseURL":"","model":""})");
    EXPECT_EQ(dumpJson(json["backend"]), R"("mlx")");
}

TEST(TranscriptProcessingConfiguration, DerivesThePresetForChosenPrompts) {
    // Fields not named keep their defaults, so both prompts are those of the default preset and
    // its id can be derived. In the next config one changed template is enough to break the match,
    // and the id stays empty.
    Config chosen{.selectedPresetID = std::nullopt};
    EXPECT_EQ(chosen.derivingSelectedPresetID().selectedPresetID, Library::defaultID);

    Config edited{.userPromptTemplate = "Fix: {{transcript}}", .selectedPresetID = std::nullopt};
    EXPECT_EQ(edited.derivingSelectedPresetID().selectedPresetID, std::nullopt);

    Config given{.userPromptTemplate = "Fix: {{transcript}}", .selectedPresetID = "anything"};
    EXPECT_EQ(given.derivingSelectedPresetID().selectedPresetID, "anything");  // a given id is kept unchecked
}

TEST(TranscriptProcessingConfiguration, ValidationRederivesThePreset) {
    const auto& formal = Library::builtins()[2];
    struct Case {
        const char* name;
        Config config;
        std::optional<std::string> expected;
    };
    // Validation tries the prompts first: if both equal those of a preset, that preset is
    // selected, even over another existing id. Failing that, an id that exists stays and an
    // unknown one is cleared. In the first case formal.id exists, but "mine s" and "mine u" belong
    // to the user preset, whose id " mine " is trimmed, so "mine" results.
    const Case cases[] = {
        {"prompts of a user preset win over another valid id",
         Config{.systemPrompt = "mine s", .userPromptTemplate = "mine u", .selectedPresetID = formal.id,
                .userPromptPresets = {userPreset(" mine ", "mine s", "mine u")}},
         "mine"},
        {"a valid id with edited prompts stays",
         Config{.systemPrompt = "edited", .selectedPresetID = formal.id}, formal.id},
        {"a user preset id with edited prompts stays",
         Config{.systemPrompt = "edited", .selectedPresetID = "mine", .userPromptPresets = {userPreset("mine", "s", "u")}},
         "mine"},
        {"an unknown id is cleared", Config{.systemPrompt = "edited", .selectedPresetID = "gone"}, std::nullopt},
        {"built-in prompts select the built-in",
         Config{.systemPrompt = formal.systemPrompt, .userPromptTemplate = formal.userPromptTemplate,
                .selectedPresetID = std::nullopt},
         formal.id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto valid = c.config.validated();
        EXPECT_EQ(valid.selectedPresetID, c.expected);
        EXPECT_TRUE(valid.isValid());
        EXPECT_EQ(valid.systemPrompt, c.config.systemPrompt);  // prompts never change here
    }
    // Ids are trimmed and a preset with an empty id is dropped, so two presets become one with id
    // "a". The model's repoID is trimmed as well, and its size of -1 rises to 0.
    Config withUsers{.userPromptPresets = {userPreset(" a ", "s", "u"), userPreset("", "s", "u")},
                     .customModels = {TextModelSpec{.repoID = " owner/model ", .approxBytes = -1}}};
    EXPECT_FALSE(withUsers.isValid());
    auto valid = withUsers.validated();
    ASSERT_EQ(valid.userPromptPresets.size(), 1u);
    EXPECT_EQ(valid.userPromptPresets[0].id, "a");
    ASSERT_EQ(valid.customModels.size(), 1u);
    EXPECT_EQ(valid.customModels[0].repoID, "owner/model");
    EXPECT_EQ(valid.customModels[0].approxBytes, 0);
}

TEST(TranscriptProcessingConfiguration, ValidationClampsNumbers) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::int64_t maxTokens;
        double temperature, topP, repetitionPenalty, timeout;
        std::int64_t maxTokensOut;
        double temperatureOut, topPOut, repetitionPenaltyOut, timeoutOut;
    };
    // Each row gives five inputs, then the five results. The ranges are 64 to 8192 tokens, 0 to 2
    // for temperature, 0.05 to 1 for topP, 0.8 to 2 for the repetition penalty and 5 to 180 for
    // the timeout. Infinity ends at the upper bound and NaN at the lower one: a NaN timeout
    // becomes 5.
    const Case cases[] = {
        {0, -1, 0, 3, 1, 64, 0, 0.05, 2, 5},
        {100000, 5, 2, 0.5, 999, 8192, 2, 1, 0.8, 180},
        {500, nan, nan, nan, nan, 500, 0, 0.05, 0.8, 5},
        {64, inf, inf, inf, inf, 64, 2, 1, 2, 180},
        {8192, 0.7, 0.9, 1.1, 30, 8192, 0.7, 0.9, 1.1, 30},
    };
    for (const auto& c : cases) {
        Config config{.maxTokens = c.maxTokens, .temperature = c.temperature, .topP = c.topP,
                      .repetitionPenalty = c.repetitionPenalty, .timeout = c.timeout};
        auto valid = config.validated();
        SCOPED_TRACE(c.maxTokens);
        EXPECT_EQ(valid.maxTokens, c.maxTokensOut);
        EXPECT_EQ(valid.temperature, c.temperatureOut);
        EXPECT_EQ(valid.topP, c.topPOut);
        EXPECT_EQ(valid.repetitionPenalty, c.repetitionPenaltyOut);
        EXPECT_EQ(valid.timeout, c.timeoutOut);
        EXPECT_TRUE(valid.isValid());
    }
}

TEST(TranscriptProcessingConfiguration, RendersTheUserPrompt) {
    // The transcript is inserted in one pass, so a placeholder inside it stays as text. A template
    // without the full placeholder is trimmed and followed by a blank line and the transcript; one
    // that is blank, U+2028 included, yields the transcript alone. An unclosed {{transcript counts
    // as ordinary text.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        // template, transcript, rendered
        {"A {{transcript}} B {{transcript}}", "x", "A x B x"},
        {"Fix: {{transcript}}", "say {{transcript}} twice", "Fix: say {{transcript}} twice"},
        {"{{transcript}}{{transcript}}", "{{transcript}}", "{{transcript}}{{transcript}}"},
        {"  Fix this:  \n", "hello", "Fix this:\n\nhello"},
        {" \n\t\u2028 ", "hello", "hello"},
        {"", "", ""},
        {"{{transcript", "hi", "{{transcript\n\nhi"},
    };
    for (const auto& [prompt, transcript, rendered] : cases) {
        Config config{.userPromptTemplate = prompt};
        EXPECT_EQ(config.renderedUserPrompt(transcript), rendered) << prompt;
    }
}

TEST(TranscriptProcessingConfiguration, DecodingRules) {
    auto formalID = Library::builtins()[2].id;
    // Some parts fall back instead of failing: the unknown backend "cloud" becomes mlx, and an api
    // object without apiKey and model is replaced as a whole, losing its baseURL too. The key
    // "extra" is ignored.
    auto decoded = decode(R"({"backend": "cloud", "api": {"baseURL": "http://x"}, "maxTokens": 5, "timeout": 1000.5,
                              "enabled": true, "modelID": "", "selectedPresetID": "gone", "extra": 1})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->backend, Config::Backend::mlx);
    EXPECT_EQ(decoded->api, APIEndpointConfig{});
    EXPECT_EQ(decoded->maxTokens, 5);  // decoding does not clamp
    EXPECT_EQ(decoded->timeout, 1000.5);
    EXPECT_TRUE(decoded->enabled);
    EXPECT_EQ(decoded->modelID, "");
    EXPECT_EQ(decoded->selectedPresetID, Library::defaultID);  // default prompts match the default preset

    decoded = decode(R"({"backend": "remoteAPI", "systemPrompt": "mine", "selectedPresetID": "rewrite.formal"})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->backend, Config::Backend::remoteAPI);
    EXPECT_EQ(decoded->selectedPresetID, "rewrite.formal");  // edited prompts keep an existing preset
    decoded = decode(R"({"systemPrompt": "mine", "selectedPresetID": "gone"})");
    EXPECT_EQ(decoded->selectedPresetID, std::nullopt);
    EXPECT_EQ(formalID, "rewrite.formal");

    // These fail the whole decode. A fraction for an integer field is refused rather than
    // truncated, the number 1 does not pass for true, and the root has to be an object.
    for (const char* text : {R"({"maxTokens": "1024"})", R"({"maxTokens": 10.5})", R"({"enabled": 1})",
                             R"({"systemPrompt": null, "userPromptTemplate": 3})", R"({"selectedPresetID": 4})",
                             R"({"topP": "1"})", R"({"modelID": []})", "[]", "null"}) {
        EXPECT_FALSE(decode(text)) << text;
    }
}

TEST(TranscriptProcessingConfiguration, UnreadableListEntriesAreDroppedAlone) {
    JsonFallbacks::Scope fallbacks;
    auto decoded = decode(R"({
        "userPromptPresets": [
            {"id": "a", "name": "A", "summary": "", "category": "custom", "systemPrompt": "s", "userPromptTemplate": "u"},
            {"id": "secret-id", "name": "B", "category": "custom"},
            {"id": "c", "name": "C", "summary": "", "category": "custom", "systemPrompt": "s2", "userPromptTemplate": "u2"}],
        "customModels": [{"repoID": "owner/model", "displayName": "M", "approxBytes": 1, "runtimeSupported": true},
                         "owner/other"]})");
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->userPromptPresets.size(), 2u);
    EXPECT_EQ(decoded->userPromptPresets[1].id, "c");
    ASSERT_EQ(decoded->customModels.size(), 1u);
    // Paths carry the index in the source array, not in the shortened result: the broken preset is
    // [1] even though "c" sits at 1 afterwards. They name the unreadable field but not the entry's
    // content, so "secret-id" does not appear.
    EXPECT_EQ(fallbacks.paths(), (std::vector<std::string>{"userPromptPresets[1].summary", "customModels[1]"}));

    decoded = decode(R"({"userPromptPresets": {"id": "a"}, "customModels": null})");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->userPromptPresets.empty());
    // An object in place of a list yields an empty list and is reported, while the null for
    // customModels leaves no path.
    EXPECT_EQ(fallbacks.paths().back(), "userPromptPresets");
}

TEST(TranscriptProcessingConfiguration, OldCleanupPromptMovesToTheDefaultPreset) {
    nlohmann::json json{{"systemPrompt", Config::builtinCleanupPrompt()},
                        {"userPromptTemplate", "Something else {{transcript}}"},
                        {"selectedPresetID", "gone"}};
    auto decoded = Config::fromJson(json);
    ASSERT_TRUE(decoded);
    // The system prompt alone triggers the move, and the user template is replaced along with it
    // although it is not the old one either. A user preset with exactly these two prompts takes
    // precedence, so further down the text stays and the id "old" replaces "gone".
    EXPECT_EQ(decoded->systemPrompt, Library::defaultPreset().systemPrompt);
    EXPECT_EQ(decoded->userPromptTemplate, Library::defaultPreset().userPromptTemplate);
    EXPECT_EQ(decoded->selectedPresetID, Library::defaultID);

    // A user preset holding those prompts keeps them.
    json["userPromptPresets"] = nlohmann::json::array(
        {userPreset("old", Config::builtinCleanupPrompt(), "Something else {{transcript}}").toJson()});
    decoded = Config::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->systemPrompt, Config::builtinCleanupPrompt());
    EXPECT_EQ(decoded->selectedPresetID, "old");
}

TEST(TranscriptProcessingConfiguration, EncodesWithoutAnAbsentPresetAndReadsItBack) {
    Config config{.enabled = true, .backend = Config::Backend::localAPI,
                  .api = {"http://127.0.0.1:8080/v1", "", "qwen"}, .systemPrompt = "Mine",
                  .userPromptTemplate = "Clean {{transcript}}", .selectedPresetID = std::nullopt,
                  .customModels = {TextModelSpec{"o/m", "M", 12, true, "qwen3"}}, .maxTokens = 256,
                  .temperature = 0.25, .topP = 0.9, .repetitionPenalty = 1.05, .timeout = 30};
    const auto json = config.toJson();
    EXPECT_FALSE(json.contains("selectedPresetID"));
    EXPECT_EQ(dumpJson(json["temperature"]), "0.25");
    EXPECT_EQ(dumpJson(json["backend"]), R"("localAPI")");
    // An expected equals a plain value just when it holds one, so a decode error fails here as
    // well. The next check goes through text, so the number formatting must not lose anything.
    EXPECT_EQ(Config::fromJson(json), config);
    EXPECT_EQ(Config::fromJson(nlohmann::json::parse(dumpJson(json))), config);
}

TEST(TranscriptProcessingConfiguration, EqualValuesHashAlike) {
    // 0.0 and -0.0 compare equal but differ in their bits, so the hash must not depend on the sign
    // of zero. The set below takes four values and ends with three: a and b merge, while no id and
    // an empty id stay distinct.
    Config a{.temperature = 0.0};
    Config b{.temperature = -0.0};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Config>{}(a), std::hash<Config>{}(b));
    std::unordered_set<Config> set{a, b, Config{.selectedPresetID = std::nullopt}, Config{.selectedPresetID = ""}};
    EXPECT_EQ(set.size(), 3u);
}

TEST(TranscriptProcessingConfigurationBackend, Names) {
    EXPECT_EQ(allCases<Config::Backend>(),
              (std::array{Config::Backend::mlx, Config::Backend::localAPI, Config::Backend::remoteAPI}));
    EXPECT_EQ(enumFromName<Config::Backend>("remoteAPI"), Config::Backend::remoteAPI);
    // The lookup itself gives an empty optional for an unknown name; the fallback to mlx comes
    // from decoding the configuration.
    EXPECT_EQ(enumFromName<Config::Backend>("coreML"), std::nullopt);
}

}  // namespace
using namespace rewrite_TranscriptProcessingConfigurationTests;
}  // namespace quorlane
