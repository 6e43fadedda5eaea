/*
 * Checks how the snap settings go to and from JSON, how they are clamped and how they hash.
 * Decoding and validation are separate stages: decoding keeps numbers as they come, even negative
 * ones, and validated then returns a copy brought into range. Some keys fall back to defaults on
 * bad input, while others fail the whole section.
 */
#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "base/Json.hpp"
#include "windows/SnapConfiguration.hpp"

namespace quorlane {
namespace windows_SnapConfigurationTests {

using Zones = std::set<ZoneKind>;

// parse throws on malformed text, so the error result covers only JSON that is well formed but has
// the wrong shape.
std::expected<SnapConfiguration, JsonDecodeError> decode(const char* text) {
    return SnapConfiguration::fromJson(nlohmann::json::parse(text));
}

TEST(SnapConfiguration, DefaultEncodesAndIsValid) {
    const auto& defaults = SnapConfiguration::defaultValue();
    // Comparing addresses checks that the same object is handed out on both calls, not an equal
    // copy.
    EXPECT_EQ(&defaults, &SnapConfiguration::defaultValue());
    EXPECT_TRUE(defaults.isValid());
    EXPECT_EQ(dumpJson(defaults.toJson()),
              R"({"enabled":true,"gap":0,"sideFraction":"half","triggerThickness":60,"zones":["halves","quarters","maximize"]})");
    EXPECT_EQ(decodeJson<SnapConfiguration>(defaults.toJson()), defaults);
}

TEST(SnapConfiguration, ZonesEncodeInFixedOrder) {
    SnapConfiguration snap{.enabled = false, .zones = {ZoneKind::center, ZoneKind::halves}, .triggerThickness = 12.5,
                           .gap = 4, .sideFraction = SideFraction::third};
    const auto json = snap.toJson();
    // The zones were given with center first; the order of the output does not depend on that.
    EXPECT_EQ(dumpJson(json["zones"]), R"(["halves","center"])");
    EXPECT_EQ(dumpJson(json["triggerThickness"]), "12.5");
    EXPECT_EQ(decodeJson<SnapConfiguration>(json), snap);
}

TEST(SnapConfiguration, DecodingRules) {
    const auto& d = SnapConfiguration::defaultValue();
    struct Case {
        const char* json;
        Zones zones;
        SideFraction side;
        double thickness;
        bool enabled;
    };
    // Zone names ignore case, unknown names are dropped and repeats merge. A list of unknown names
    // alone therefore gives an empty set, whereas a value that is no list, or a list with a
    // non-string in it, gives back the default zones. Null counts as absent, and an unknown side
    // fraction becomes half.
    const Case cases[] = {
        {R"({})", d.zones, SideFraction::half, 60, true},
        {R"({"zones": ["Halves", "CENTER", "diagonal", "halves"]})", {ZoneKind::halves, ZoneKind::center}, SideFraction::half, 60, true},
        {R"({"zones": []})", {}, SideFraction::half, 60, true},
        {R"({"zones": ["diagonal"]})", {}, SideFraction::half, 60, true},
        {R"({"zones": "halves"})", d.zones, SideFraction::half, 60, true},
        {R"({"zones": ["halves", 1]})", d.zones, SideFraction::half, 60, true},
        {R"({"zones": null, "enabled": null, "gap": null})", d.zones, SideFraction::half, 60, true},
        {R"({"sideFraction": "fifth", "triggerThickness": 80, "enabled": false})", d.zones, SideFraction::half, 80, false},
        {R"({"sideFraction": 2, "triggerThickness": -5})", d.zones, SideFraction::half, -5, true},
        {R"({"sideFraction": "quarter", "triggerThickness": 1000, "other": [1]})", d.zones, SideFraction::quarter, 1000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto snap = decode(c.json);
        ASSERT_TRUE(snap);
        EXPECT_EQ(snap->zones, c.zones);
        EXPECT_EQ(snap->sideFraction, c.side);
        EXPECT_EQ(snap->triggerThickness, c.thickness);  // decoding does not validate
        EXPECT_EQ(snap->enabled, c.enabled);
    }
}

TEST(SnapConfiguration, WrongTypesUnderStrictKeysFailTheSection) {
    // No conversion is tried between types: 1 is no boolean and true is no number. Unlike a bad
    // zones value, these do not fall back to a default.
    for (const char* text : {R"({"enabled": "yes"})", R"({"enabled": 1})", R"({"triggerThickness": "60"})",
                             R"({"gap": true})", R"([])", R"("snap")"}) {
        EXPECT_FALSE(decode(text)) << text;
    }
    EXPECT_EQ(decode(R"({"enabled": "yes"})").error().path, "enabled");
}

TEST(SnapConfiguration, ValidationClampsSizes) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Thickness is held to 0...400 and gap to 0...200, limits included. NaN becomes 0 and infinity
    // goes to the nearer limit.
    const std::tuple<double, double, double, double> cases[] = {
        // thickness in, gap in, thickness out, gap out
        {-5, -0.5, 0, 0},
        {1000, 250, 400, 200},
        {400, 200, 400, 200},
        {nan, nan, 0, 0},
        {inf, -inf, 400, 0},
        {0.25, 7, 0.25, 7},
    };
    for (const auto& [thickness, gap, thicknessOut, gapOut] : cases) {
        SnapConfiguration snap{.zones = {}, .triggerThickness = thickness, .gap = gap};
        auto valid = snap.validated();
        EXPECT_EQ(valid.triggerThickness, thicknessOut) << thickness;
        EXPECT_EQ(valid.gap, gapOut) << gap;
        EXPECT_TRUE(valid.zones.empty());  // no zones stays no zones
        EXPECT_TRUE(valid.isValid());
        // NaN equals nothing, so this expectation is false for it too, matching a value that had
        // to be replaced.
        EXPECT_EQ(snap.isValid(), thickness == thicknessOut && gap == gapOut);
    }
}

TEST(SnapConfiguration, EqualValuesHashAlike) {
    SnapConfiguration a{.gap = 0.0};
    // Zero and negative zero compare equal but differ in their bits, so hashing the raw bits would
    // break the rule that equal keys have equal hashes.
    SnapConfiguration b{.gap = -0.0};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<SnapConfiguration>{}(a), std::hash<SnapConfiguration>{}(b));
    std::unordered_set<SnapConfiguration> set{a, b, SnapConfiguration{.sideFraction = SideFraction::third},
                                              SnapConfiguration{.zones = {}}};
    // Four values go in, but a and b are one key.
    EXPECT_EQ(set.size(), 3u);
}

}  // namespace
using namespace windows_SnapConfigurationTests;
}  // namespace quorlane
