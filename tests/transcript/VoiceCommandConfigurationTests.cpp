/*
 * Covers the settings for voice commands: two flags and a set of phrase lists, each with defaults.
 * Validation cleans the lists, and decoding runs it too, so decoded settings are already clean. A
 * missing key takes its default, whereas a list given as empty stays empty. Unreadable single
 * phrases are skipped and reported by path, but a value of the wrong type fails the whole decode.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "base/Json.hpp"
#include "support/LogCapture.hpp"
#include "transcript/VoiceCommandConfiguration.hpp"

namespace quorlane {
namespace transcript_VoiceCommandConfigurationTests {

using Config = VoiceCommandConfiguration;
using Phrases = Config::Phrases;

std::expected<Config, JsonDecodeError> decode(const char* text) { return Config::fromJson(nlohmann::json::parse(text)); }

TEST(VoiceCommandConfiguration, DefaultIsValidAndRoundTrips) {
    const auto& defaults = Config::defaultValue();
    EXPECT_TRUE(defaults.enabled);
    EXPECT_TRUE(defaults.requirePrefix);
    EXPECT_EQ(defaults.prefixes,
              (Phrases{"command", "quorlane", "quor lane", "kwor lane", "hey quorlane", "hey quor lane"}));
    EXPECT_EQ(defaults.searchPhrases.size(), 13u);
    EXPECT_EQ(defaults.leadingFillers.back(), "request");
    EXPECT_TRUE(defaults.isValid());
    const auto json = defaults.toJson();
    // Counts the keys written, so a field that is added or left out of toJson shows up here.
    EXPECT_EQ(json.size(), 15u);
    EXPECT_EQ(dumpJson(json["inventoryRightClickPhrases"]), R"(["right click on","right click","context click"])");
    EXPECT_EQ(decodeJson<Config>(json), defaults);
    EXPECT_EQ(decode("{}"), defaults);
}

TEST(VoiceCommandConfiguration, CleansEveryList) {
    // Entries are trimmed, blanks dropped, and duplicates found by their lower-cased form, with
    // the first spelling kept: " Search " becomes "Search" and "search" then goes as its
    // duplicate. "SEARCH for" is a different phrase and keeps its capitals.
    Config config{.prefixes = {" Search ", "search", "", "SEARCH for", "\u00A0\n"},
                  .leadingFillers = {"Café", "cafe", "CAFÉ", "the"}};
    EXPECT_FALSE(config.isValid());
    auto valid = config.validated();
    EXPECT_EQ(valid.prefixes, (Phrases{"Search", "SEARCH for"}));
    EXPECT_EQ(valid.leadingFillers, (Phrases{"Café", "cafe", "the"}));  // lower-casing keeps accents apart
    // Lists not named in the initializer start from their defaults, and validation leaves those as
    // they are.
    EXPECT_EQ(valid.searchPhrases, Config::defaultSearchPhrases());
    EXPECT_TRUE(valid.isValid());

    Config emptied{.enabled = false, .requirePrefix = false, .searchPhrases = {" ", ""}};
    auto cleaned = emptied.validated();
    EXPECT_TRUE(cleaned.searchPhrases.empty());  // an emptied list is not refilled
    EXPECT_FALSE(cleaned.enabled);
    EXPECT_FALSE(cleaned.requirePrefix);
}

TEST(VoiceCommandConfiguration, DecodingRules) {
    auto decoded = decode(R"({"enabled": false})");
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->enabled);
    EXPECT_EQ(*decoded, (Config{.enabled = false}));

    // Null stands for a missing key and brings the default back, while [] really empties the list.
    decoded = decode(R"({"searchPhrases": [], "prefixes": null, "agentPhrases": [" Do ", "do", "ask"], "x": 1})");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->searchPhrases.empty());
    EXPECT_EQ(decoded->prefixes, Config::defaultPrefixes());
    EXPECT_EQ(decoded->agentPhrases, (Phrases{"Do", "ask"}));  // decoding validates

    // There is no conversion between types: 0 is not accepted as false, nor a single string as a
    // list of one.
    for (const char* text : {R"({"enabled": "no"})", R"({"requirePrefix": 0})", R"({"prefixes": "command"})",
                             R"({"leadingFillers": {}})", "[]"})
        EXPECT_FALSE(decode(text)) << text;
}

TEST(VoiceCommandConfiguration, UnreadablePhrasesAreDroppedAlone) {
    JsonFallbacks::Scope fallbacks;
    auto decoded = decode(R"({"prefixes": ["computer", 3, {"secret": 1}, "hey you"]})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->prefixes, (Phrases{"computer", "hey you"}));
    // The indexes are those of the source array, so they still point at the bad entries after the
    // good ones have moved together.
    EXPECT_EQ(fallbacks.paths(), (std::vector<std::string>{"prefixes[1]", "prefixes[2]"}));
}

TEST(VoiceCommandConfiguration, EqualValuesHashAlike) {
    Config a;
    Config b = Config::defaultValue();
    EXPECT_EQ(std::hash<Config>{}(a), std::hash<Config>{}(b));
    // a and b are equal and take one place. The last value differs from them in its lists alone,
    // so equality has to look at those as well as at the flags.
    std::unordered_set<Config> set{a, b, Config{.requirePrefix = false}, Config{.prefixes = {}, .searchPhrases = {"command"}}};
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
using namespace transcript_VoiceCommandConfigurationTests;
}  // namespace quorlane
