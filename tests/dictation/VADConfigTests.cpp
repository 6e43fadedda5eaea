/*
 * Checks the settings for voice detection: their defaults, their JSON form, the bounding of values
 * out of range, and hashing. Decoding and bounding are separate steps: fromJson fills gaps with
 * defaults and rejects wrong types but accepts any number, and validated() then brings each number
 * into its range. Code that decodes stored settings therefore has to call validated() as well
 * before it can count on isValid().
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "base/Json.hpp"
#include "dictation/VADConfig.hpp"

namespace quorlane {
namespace dictation_VADConfigTests {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(VADConfig, DefaultIsValidAndRoundTrips) {
    const auto& d = VADConfig::defaultValue();
    EXPECT_TRUE(d.isValid());
    // Keys appear in alphabetical order and whole numbers without a fraction, so a change to
    // either alters the stored text and fails here.
    EXPECT_EQ(dumpJson(d.toJson()),
              R"({"dictationMaxDuration":300,"enabled":true,"maxDuration":10,"minSpeech":0.2,"onsetRMS":0.008,)"
              R"("silenceSensitivity":1.6,"silenceTimeout":0.6,"speechSensitivity":3})");
    EXPECT_EQ(decodeJson<VADConfig>(d.toJson()), d);
    // An empty object decodes to the defaults, so settings saved before a key existed can still be
    // read.
    EXPECT_EQ(decodeJson<VADConfig>(nlohmann::json::object()), d);
}

TEST(VADConfig, ValidationBoundsEachFieldInOrder) {
    struct Case {
        const char* what;
        VADConfig in;
        VADConfig out;
    };
    const VADConfig d;
    // Each case starts from a fresh copy of the defaults, so a row names only the fields it is
    // about and the others must come out unchanged.
    auto with = [&](auto change) {
        VADConfig v = d;
        change(v);
        return v;
    };
    // Order matters because two bounds depend on another field. maxDuration is bounded first: 50
    // becomes 30, and a minSpeech of 40 is then cut to 30, not left at 40. The silence sensitivity
    // must stay 0.2 below the bounded speech sensitivity: speech 1.0 rises to 1.5, so silence 2.0
    // falls to 1.3; with speech cut from 9 to 8, it becomes 7.8.
    const Case cases[] = {
        {"minSpeech above maxDuration", with([](auto& v) { v.maxDuration = 5, v.minSpeech = 12; }),
         with([](auto& v) { v.maxDuration = 5, v.minSpeech = 5; })},
        {"minSpeech follows the bounded maxDuration", with([](auto& v) { v.maxDuration = 50, v.minSpeech = 40; }),
         with([](auto& v) { v.maxDuration = 30, v.minSpeech = 30; })},
        {"speech raised, silence kept below it",
         with([](auto& v) { v.speechSensitivity = 1.0, v.silenceSensitivity = 2.0; }),
         with([](auto& v) { v.speechSensitivity = 1.5, v.silenceSensitivity = 1.3; })},
        {"speech lowered, silence kept below it",
         with([](auto& v) { v.speechSensitivity = 9, v.silenceSensitivity = 9; }),
         with([](auto& v) { v.speechSensitivity = 8, v.silenceSensitivity = 7.8; })},
        {"silence raised", with([](auto& v) { v.silenceSensitivity = 0.5; }),
         with([](auto& v) { v.silenceSensitivity = 1.1; })},
        {"lower bounds",
         with([](auto& v) { v.silenceTimeout = 0, v.maxDuration = -1, v.onsetRMS = nan, v.minSpeech = -3; }),
         with([](auto& v) { v.silenceTimeout = 0.2, v.maxDuration = 2, v.onsetRMS = 0.001, v.minSpeech = 0; })},
        {"upper bounds", with([](auto& v) { v.silenceTimeout = 9, v.dictationMaxDuration = 5000, v.onsetRMS = inf; }),
         with([](auto& v) { v.silenceTimeout = 4, v.dictationMaxDuration = 1800, v.onsetRMS = 0.3; })},
        {"not a number takes the lower bound", with([](auto& v) {
             // Comparisons with NaN are false, so ordinary bounding could let it through. It is
             // mapped to the lower bound instead, whereas infinity above goes to the upper one.
             v.dictationMaxDuration = nan, v.minSpeech = nan, v.speechSensitivity = nan, v.silenceSensitivity = nan;
         }),
         with([](auto& v) {
             v.dictationMaxDuration = 30, v.minSpeech = 0, v.speechSensitivity = 1.5, v.silenceSensitivity = 1.1;
         })},
        {"enabled untouched", with([](auto& v) { v.enabled = false; }), with([](auto& v) { v.enabled = false; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v = c.in.validated();
        EXPECT_EQ(v.enabled, c.out.enabled);
        // Numbers are compared with a small tolerance, since a bound such as 1.5 - 0.2 may differ
        // from 1.3 in its last bits.
        EXPECT_DOUBLE_EQ(v.silenceTimeout, c.out.silenceTimeout);
        EXPECT_DOUBLE_EQ(v.maxDuration, c.out.maxDuration);
        EXPECT_DOUBLE_EQ(v.dictationMaxDuration, c.out.dictationMaxDuration);
        EXPECT_DOUBLE_EQ(v.onsetRMS, c.out.onsetRMS);
        EXPECT_DOUBLE_EQ(v.minSpeech, c.out.minSpeech);
        EXPECT_DOUBLE_EQ(v.speechSensitivity, c.out.speechSensitivity);
        EXPECT_DOUBLE_EQ(v.silenceSensitivity, c.out.silenceSensitivity);
        // The bounding and the validity check must agree: whatever validated() returns has to pass
        // isValid().
        EXPECT_TRUE(v.isValid());
    }
}

TEST(VADConfig, DecodingKeepsDefaultsForMissingKeysAndFailsOnWrongTypes) {
    auto decoded = VADConfig::fromJson(nlohmann::json::parse(
        R"({"enabled": false, "maxDuration": 50, "minSpeech": null, "silenceSensitivity": 1, "unknown": "x"})"));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->enabled);
    EXPECT_EQ(decoded->maxDuration, 50);  // decoding does not validate
    // A null counts as a missing key and yields the default of 0.2, while the unknown key in the
    // input is ignored.
    EXPECT_EQ(decoded->minSpeech, 0.2);
    EXPECT_EQ(decoded->silenceSensitivity, 1);
    EXPECT_EQ(decoded->onsetRMS, 0.008);

    // There is no conversion between types: a number in quotes, 1 for a boolean or true for a
    // number fails the whole decoding, as does a top level that is not an object.
    for (const char* text : {R"({"maxDuration": "10"})", R"({"enabled": 1})", R"({"onsetRMS": [0.1]})",
                             R"({"silenceTimeout": true})", R"([])", R"(0.6)"}) {
        EXPECT_FALSE(VADConfig::fromJson(nlohmann::json::parse(text))) << text;
    }
    EXPECT_EQ(VADConfig::fromJson(nlohmann::json::parse(R"({"maxDuration": "10"})")).error().path, "maxDuration");
}

TEST(VADConfig, EqualValuesHashAlike) {
    VADConfig changed;
    changed.onsetRMS = 0.01;
    std::unordered_set<VADConfig> set{VADConfig::defaultValue(), VADConfig{}, changed};
    // Three values go in, but the two defaults are equal and must hash alike to be merged into
    // one.
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
using namespace dictation_VADConfigTests;
}  // namespace quorlane
