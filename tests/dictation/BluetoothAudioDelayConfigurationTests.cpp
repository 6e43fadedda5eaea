/*
 * Pins how the settings for the Bluetooth delay are written, read, held in range and listed.
 * Decoding and validation are separate steps: fromJson fills in defaults for what is missing and
 * keeps a number as it finds it, while validated returns a new value with both thresholds brought
 * into range. Code that reads stored settings therefore gets bounded thresholds only by calling
 * both, in that order. The tests share no changing state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/Json.hpp"
#include "dictation/BluetoothAudioDelayConfiguration.hpp"

namespace quorlane {
namespace dictation_BluetoothAudioDelayConfigurationTests {

using Config = BluetoothAudioDelayConfiguration;
using RouteMatch = Config::RouteMatch;
using ActivityDetection = Config::ActivityDetection;

TEST(BluetoothAudioDelayConfiguration, DefaultIsValidAndRoundTrips) {
    const auto& d = Config::defaultValue();
    EXPECT_TRUE(d.isValid());
    // The keys come out in alphabetical order, not in the order the fields are initialised in
    // below, and without spaces, so a renamed key or a changed default shows here as a different
    // string.
    EXPECT_EQ(dumpJson(d.toJson()),
              R"({"activityDetection":"processStream","meteredActiveWindow":0.35,"meteredRMSFloor":0.0005,)"
              R"("routeMatch":"anyBluetoothInputAndOutput"})");
    EXPECT_EQ(decodeJson<Config>(d.toJson()), d);
    // Each field differs from its default, so one that was not written or not read back would fall
    // back and break the equality.
    const Config other{RouteMatch::sameDeviceRequired, ActivityDetection::meteredAudioWithProcessFallback, 1, 0.01};
    EXPECT_EQ(decodeJson<Config>(other.toJson()), other);
}

TEST(BluetoothAudioDelayConfiguration, ValidationBoundsTheMeteredThresholds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The window is held to 0.05 to 2.0 and the floor to 0.000001 to 0.5. NaN takes the lower
    // bound of each, although a plain clamp would hand it back unchanged because comparisons with
    // it are false; an infinity takes the bound on its side.
    const std::tuple<double, double, double, double> cases[] = {
        // window in, floor in, window out, floor out
        {0, 0, 0.05, 0.000001},
        {5, 0.9, 2.0, 0.5},
        {nan, nan, 0.05, 0.000001},
        {1, 0.01, 1, 0.01},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0.05, 0.5},
    };
    for (const auto& [window, floor, windowOut, floorOut] : cases) {
        // Neither choice is the default, so validation that reset them would show.
        const Config in{RouteMatch::sameDeviceWhenIdentifiable, ActivityDetection::disabled, window, floor};
        const auto out = in.validated();
        EXPECT_EQ(out.meteredActiveWindow, windowOut) << window;
        EXPECT_EQ(out.meteredRMSFloor, floorOut) << floor;
        EXPECT_EQ(out.routeMatch, RouteMatch::sameDeviceWhenIdentifiable);
        EXPECT_EQ(out.activityDetection, ActivityDetection::disabled);
    }
}

TEST(BluetoothAudioDelayConfiguration, DecodingRules) {
    struct Case {
        const char* json;
        RouteMatch route;
        ActivityDetection activity;
        double window;
    };
    // An absent, null, unknown or wrongly typed choice becomes its default without stopping the
    // fields beside it: in the second row the route falls back while the window of 1 is kept. The
    // window of 9 lies above the limit of 2.0 and still comes out as 9, because decoding does not
    // validate.
    const Case cases[] = {
        {R"({})", RouteMatch::anyBluetoothInputAndOutput, ActivityDetection::processStream, 0.35},
        {R"({"routeMatch": "sameDevice", "meteredActiveWindow": 1})", RouteMatch::anyBluetoothInputAndOutput,
         ActivityDetection::processStream, 1},
        {R"({"routeMatch": 3, "activityDetection": "Off"})", RouteMatch::anyBluetoothInputAndOutput,
         ActivityDetection::processStream, 0.35},
        {R"({"routeMatch": "sameDeviceRequired", "activityDetection": "meteredAudio", "meteredActiveWindow": 9})",
         RouteMatch::sameDeviceRequired, ActivityDetection::meteredAudio, 9},
        {R"({"routeMatch": null, "activityDetection": null, "meteredActiveWindow": null})",
         RouteMatch::anyBluetoothInputAndOutput, ActivityDetection::processStream, 0.35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto decoded = Config::fromJson(nlohmann::json::parse(c.json));
        // Ends the test on a failed decode, since the lines below read through the result.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->routeMatch, c.route);
        EXPECT_EQ(decoded->activityDetection, c.activity);
        EXPECT_EQ(decoded->meteredActiveWindow, c.window);
    }
    // Numbers are stricter than choices: a string or a boolean in place of one rejects the whole
    // object, as does a top-level value that is not an object.
    for (const char* text : {R"({"meteredActiveWindow": "1"})", R"({"meteredRMSFloor": false})", R"("processStream")"})
        EXPECT_FALSE(Config::fromJson(nlohmann::json::parse(text))) << text;
}

TEST(BluetoothAudioDelayConfiguration, EnumerationsListTheirCasesWithTitles) {
    EXPECT_EQ(allCases<RouteMatch>(),
              (std::array{RouteMatch::anyBluetoothInputAndOutput, RouteMatch::sameDeviceWhenIdentifiable,
                          RouteMatch::sameDeviceRequired}));
    EXPECT_EQ(allCases<ActivityDetection>(),
              (std::array{ActivityDetection::processStream, ActivityDetection::meteredAudio,
                          ActivityDetection::meteredAudioWithProcessFallback, ActivityDetection::disabled}));
    EXPECT_EQ(displayName(RouteMatch::sameDeviceWhenIdentifiable), "Same device if known");
    EXPECT_EQ(displayName(ActivityDetection::meteredAudioWithProcessFallback), "Meter + fallback");
    EXPECT_EQ(displayName(ActivityDetection::disabled), "Off");
    // Runs over the listed cases, so a new activity that uses the meter fails here until the
    // expected pair is widened.
    for (auto activity : allCases<ActivityDetection>())
        EXPECT_EQ(usesMeter(activity), activity == ActivityDetection::meteredAudio ||
                                           activity == ActivityDetection::meteredAudioWithProcessFallback);
    // Help texts name this platform's audio system.
    for (auto route : allCases<RouteMatch>()) {
        EXPECT_FALSE(helpText(route).empty());
        EXPECT_EQ(std::string(helpText(route)).find("CoreAudio"), std::string::npos);
    }
    EXPECT_NE(std::string(helpText(ActivityDetection::processStream)).find("PulseAudio/PipeWire"), std::string::npos);
}

}  // namespace
using namespace dictation_BluetoothAudioDelayConfigurationTests;
}  // namespace quorlane
