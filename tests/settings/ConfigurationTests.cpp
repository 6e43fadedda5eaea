/*
 * Checks Configuration as a value, apart from its file: defaults, JSON form, decoding, validation,
 * and equality with hashing. Decoding and validation are separate steps. fromJson keeps a
 * well-formed value even when it is out of range and uses the default for one it cannot decode;
 * validated then brings the result within its limits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "base/Json.hpp"
#include "settings/Configuration.hpp"

namespace quorlane {

// GoogleTest finds PrintTo through the namespace of the printed type, so this has to stay in
// quorlane and not move into the test's own namespace. Failed comparisons then show JSON.
inline void PrintTo(const Configuration& c, std::ostream* os) { *os << dumpJson(c.toJson()); }

namespace settings_ConfigurationTests {

// Text that is not JSON makes parse throw, so an error in the result stands for valid JSON of the
// wrong shape, such as an array at the top.
std::expected<Configuration, JsonDecodeError> decode(const std::string& text) {
    return Configuration::fromJson(nlohmann::json::parse(text));
}

TEST(Configuration, DefaultUsesThisPlatformsChordsAndRoundTrips) {
    const auto& d = Configuration::defaultValue();
    EXPECT_TRUE(d.userWantsEnabled && d.aiEnabled && d.moveEnabled && d.resizeEnabled);
    EXPECT_EQ(d.moveChord.modifiers.rawValue(), 0x180000u);
    EXPECT_EQ(d.resizeChord.modifiers.rawValue(), 0x140000u);
    EXPECT_EQ(d.resizeAnchor, Anchor::bottomRight);
    EXPECT_EQ(d.snap, SnapConfiguration::defaultValue());
    EXPECT_EQ(d.speechToText, SpeechToTextConfiguration::defaultValue());
    EXPECT_EQ(d.windowSearch, WindowSearchConfiguration::defaultValue());
    EXPECT_EQ(d.agent, AgentConfiguration::defaultValue());
    EXPECT_EQ(d.minimumWindowSize, (Size{120, 80}));
    EXPECT_TRUE(d.isValid());

    const auto json = d.toJson();
    // The names are pinned because they are the file's format: after a rename, files already
    // written would fall back to the default chord.
    EXPECT_EQ(json["moveChord"], nlohmann::json::parse(R"({"modifiers": ["option", "command"]})"));
    EXPECT_EQ(json["resizeChord"], nlohmann::json::parse(R"({"modifiers": ["control", "command"]})"));
    EXPECT_EQ(json["minimumWindowSize"].dump(), "[120,80]");
    EXPECT_EQ(json["userWantsEnabled"], true);
    // One for each top-level key, so a field added to toJson has to be counted here too.
    EXPECT_EQ(json.size(), 12u);
    EXPECT_EQ(Configuration::fromJson(json), d);
    EXPECT_EQ(decode("{}"), d);
}

TEST(Configuration, EveryFieldRoundTrips) {
    Configuration c = Configuration::defaultValue();
    // userWantsEnabled and aiEnabled are left on, because decoding does not take false for them,
    // as the first row of the next test shows.
    c.moveEnabled = false;
    c.resizeEnabled = false;
    c.moveChord = Chord(Modifier::control | Modifier::leftControl | Modifier::shift);
    c.resizeChord = Chord(Modifier::fn);
    c.resizeAnchor = Anchor::nearestCorner;
    c.snap.gap = 8.5;
    c.speechToText.enabled = true;
    c.windowSearch.enabled = true;
    c.windowSearch.maxResults = 12;
    c.agent.enabled = true;
    c.minimumWindowSize = {300.25, 200};
    // The JSON goes through text and back instead of being handed over as an object, so number
    // formatting is covered too.
    auto again = Configuration::fromJson(nlohmann::json::parse(dumpJson(c.toJson(), 2)));
    EXPECT_EQ(again, c);
}

TEST(Configuration, DecodingFallsBackKeyByKey) {
    const auto& d = Configuration::defaultValue();
    struct Case {
        std::string json;
        std::function<void(Configuration&)> expect;  // edits the default into the expected value
        std::vector<std::string> undecoded;  // the paths that fell back
    };
    // null counts as absent and an empty modifiers list is a valid empty chord, so neither is
    // listed as fallen back. [10, 9000] comes through as it stands, since limits belong to
    // validated. A bad value costs its own key alone: with gap unreadable, agent.enabled is still
    // taken.
    const Case cases[] = {
        {R"({"userWantsEnabled": false, "aiEnabled": "off"})", [](Configuration&) {}, {}},
        {R"({"moveChord": {"modifiers": []}})", [](Configuration& c) { c.moveChord = Chord(); }, {}},
        {R"({"moveChord": {"modifiers": ["left"]}, "resizeEnabled": false})",
         [](Configuration& c) { c.resizeEnabled = false; }, {"moveChord.modifiers"}},
        {R"({"resizeChord": {"modifiers": ["ctrl", "hyper"]}, "resizeAnchor": "nearestCorner"})",
         [](Configuration& c) { c.resizeAnchor = Anchor::nearestCorner; }, {"resizeChord.modifiers"}},
        {R"({"resizeAnchor": "topLeft"})", [](Configuration&) {}, {"resizeAnchor"}},
        {R"({"minimumWindowSize": [10, 9000]})", [](Configuration& c) { c.minimumWindowSize = {10, 9000}; }, {}},
        {R"({"minimumWindowSize": {"width": 100, "height": 100}})", [](Configuration&) {}, {"minimumWindowSize"}},
        {R"({"minimumWindowSize": [100]})", [](Configuration&) {}, {"minimumWindowSize"}},
        {R"({"moveEnabled": "no", "snap": {"gap": "wide"}, "agent": {"enabled": true}})",
         [](Configuration& c) { c.agent.enabled = true; }, {"moveEnabled", "snap.gap"}},
        {R"({"speechToText": {"hyperMode": "yes"}, "snap": {"gap": 4}})", [](Configuration& c) { c.snap.gap = 4; },
         {"speechToText.hyperMode"}},
        {R"({"windowSearch": {"enabled": true}, "resizeEnabled": 0})",
         [](Configuration& c) { c.windowSearch.enabled = true; }, {"resizeEnabled"}},
        {R"({"windowSearch": {"maxResults": "many"}})", [](Configuration&) {}, {"windowSearch.maxResults"}},
        {R"({"moveEnabled": null, "snap": null, "somethingNew": [1, 2]})", [](Configuration&) {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        Configuration expected = d;
        c.expect(expected);
        // The scope has to be open before fromJson runs, as it gathers the paths that fall back
        // during the decode.
        JsonFallbacks::Scope fallbacks;
        EXPECT_EQ(Configuration::fromJson(nlohmann::json::parse(c.json)), expected);
        EXPECT_EQ(fallbacks.paths(), c.undecoded);
    }
    for (const char* text : {"[]", "3", "\"config\"", "null"}) EXPECT_FALSE(decode(text)) << text;
}

TEST(Configuration, ValidationRestoresTheInvariants) {
    const auto& d = Configuration::defaultValue();
    Configuration c = d;
    c.userWantsEnabled = false;
    c.aiEnabled = false;
    c.moveChord = Chord();
    c.resizeChord = Chord(Modifier::leftCommand | Modifier::rightOption);  // side bits alone
    c.snap.triggerThickness = -1;
    c.speechToText.minimumKeyTime = -1;
    c.agent.policy.maxStepsPerGoal = 0;
    c.windowSearch.maxResults = -4;
    // NaN compares false with every number, so it can slip through a plain range check. The result
    // below wants it turned into the lower limit, 40, and 9000 cut to 4000.
    c.minimumWindowSize = {std::numeric_limits<double>::quiet_NaN(), 9000};
    EXPECT_FALSE(c.isValid());

    const auto v = c.validated();
    EXPECT_TRUE(v.userWantsEnabled && v.aiEnabled);
    EXPECT_EQ(v.moveChord, Configuration::defaultMoveChord);
    EXPECT_EQ(v.resizeChord, Configuration::defaultResizeChord);
    EXPECT_EQ(v.snap, c.snap.validated());
    EXPECT_EQ(v.speechToText, c.speechToText.validated());
    EXPECT_EQ(v.windowSearch, c.windowSearch.validated());
    // Without this line the one above would also hold if validation changed nothing; -4 must
    // really have been replaced.
    EXPECT_NE(v.windowSearch, c.windowSearch);
    EXPECT_EQ(v.agent, c.agent.validated());
    EXPECT_EQ(v.minimumWindowSize, (Size{40, 4000}));
    EXPECT_TRUE(v.isValid());
    EXPECT_EQ(v.validated(), v);

    Configuration small = d;
    // Both sides are under the lower limit, so 10 and 39.5 each become 40.
    small.minimumWindowSize = {10, 39.5};
    small.moveChord = Chord(Modifier::fn);  // a kind, though this platform never sees it held
    EXPECT_EQ(small.validated().minimumWindowSize, (Size{40, 40}));
    EXPECT_EQ(small.validated().moveChord, Chord(Modifier::fn));

    auto decoded = decode(R"({"moveChord": {"modifiers": []}})");
    EXPECT_FALSE(decoded->isValid());
    EXPECT_EQ(decoded->validated().moveChord, Configuration::defaultMoveChord);
}

TEST(Configuration, EqualityAndHashingSeeEverySection) {
    const auto& d = Configuration::defaultValue();
    Configuration anchor = d, speech = d, search = d, agent = d, size = d;
    search.windowSearch.indexTabs = true;
    anchor.resizeAnchor = Anchor::nearestCorner;
    speech.speechToText.language = "en";
    agent.agent.enabled = true;
    size.minimumWindowSize.height = 81;
    // Seven values go in and six remain: the two copies of d must hash alike to merge, and the
    // five variants must compare unequal to d and to one another.
    std::unordered_set<Configuration> set{d, d, anchor, speech, search, agent, size};
    EXPECT_EQ(set.size(), 6u);
}

}  // namespace
using namespace settings_ConfigurationTests;
}  // namespace quorlane
