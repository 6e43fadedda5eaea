/*
 * Checks the wording of the rows that describe the Bluetooth delay decision, the route, the
 * devices and the output meter. The row tests start from the unavailable() value, set the audio
 * state, configuration or meter fields, and compare the text computed from them. Steps within a
 * test build on one another, because fields set earlier stay set for the later expectations.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/coordinator/BluetoothAudioDelayDiagnostics.hpp"

namespace quorlane {
namespace app_unit_BluetoothAudioDelayDiagnosticsTests {

using Detection = BluetoothAudioDelayConfiguration::ActivityDetection;
using RouteMatch = BluetoothAudioDelayConfiguration::RouteMatch;

// Both ends are Bluetooth but differ in UID and name, so the pair reads as two separate endpoints
// while output is active.
MicStartDelayPolicy::AudioState bluetoothPairPlaying() {
    MicStartDelayPolicy::AudioState state;
    state.defaultInputIsBluetooth = true;
    state.defaultOutputIsBluetooth = true;
    state.outputAudioIsActive = true;
    state.defaultInputDeviceUID = "bluez_source.aa";
    state.defaultInputDeviceName = "Studio Buds";
    state.defaultOutputDeviceUID = "bluez_sink.bb";
    state.defaultOutputDeviceName = "Desk Speaker";
    return state;
}

TEST(BluetoothAudioDelayDiagnostics, UnavailableShowsNothingKnown) {
    // A reference is enough here because nothing is changed; the tests that edit fields take a
    // copy.
    const auto& d = BluetoothAudioDelayDiagnostics::unavailable();
    EXPECT_EQ(d.decisionText(), "Normal delay");
    EXPECT_EQ(d.routeText(), "Input is not Bluetooth");
    EXPECT_EQ(d.inputText(), "Unknown (not Bluetooth)");
    EXPECT_EQ(d.outputText(), "Unknown (not Bluetooth)");
    EXPECT_EQ(d.processStreamText(), "Inactive");
    EXPECT_EQ(d.meteredActivityText(), "Off");
    EXPECT_EQ(d.lastMeterSampleText(), "Off");
    EXPECT_EQ(d.lastAudibleMeterSampleText(), "Off");
}

TEST(BluetoothAudioDelayDiagnostics, DecisionFollowsTheRouteMatch) {
    BluetoothAudioDelayDiagnostics d = BluetoothAudioDelayDiagnostics::unavailable();
    d.audioState = bluetoothPairPlaying();
    EXPECT_EQ(d.routeText(), "Different Bluetooth endpoints");
    EXPECT_EQ(d.decisionText(), "Protected delay");
    EXPECT_EQ(d.inputText(), "Studio Buds (Bluetooth)");
    EXPECT_EQ(d.processStreamText(), "Active");
    // Only the matching rule changes. The same two-device route no longer qualifies, so the
    // decision drops from protected to normal.
    d.configuration.routeMatch = RouteMatch::sameDeviceWhenIdentifiable;
    EXPECT_EQ(d.decisionText(), "Normal delay");
    d.audioState.defaultOutputDeviceName = "";
    EXPECT_EQ(d.outputText(), "bluez_sink.bb (Bluetooth)") << "an empty name falls back to the UID";
}

TEST(BluetoothAudioDelayDiagnostics, MeterRows) {
    BluetoothAudioDelayDiagnostics d = BluetoothAudioDelayDiagnostics::unavailable();
    d.configuration.activityDetection = Detection::meteredAudio;
    EXPECT_EQ(d.meteredActivityText(), "Off") << "not asked to run (both features off)";
    d.meter.wantsRunning = true;
    // Not running with an empty error means "Starting"; the same state with an error text means
    // "Unavailable".
    d.meter.lastErrorDescription = "";
    EXPECT_EQ(d.meteredActivityText(), "Starting");
    d.meter.lastErrorDescription = "no default audio output";
    EXPECT_EQ(d.meteredActivityText(), "Unavailable: no default audio output");
    // The error text from the previous step is still set, so this also shows that a running meter
    // takes precedence over an old error.
    d.meter.running = true;
    EXPECT_EQ(d.meteredActivityText(), "Running, no samples");
    EXPECT_EQ(d.lastMeterSampleText(), "No samples");
    EXPECT_EQ(d.lastAudibleMeterSampleText(), "None");
    // Ages are measured from createdAt, not from the current time, which keeps the result fixed:
    // 1234 ms before it becomes "1.2 s ago".
    d.meter.lastSampleAt = d.createdAt - std::chrono::milliseconds(1234);
    d.meter.lastRMS = 0.01234;
    // With a sample present, an unknown activity value reads as silent, not as missing samples.
    d.audioState.meteredOutputAudioIsActive = std::nullopt;
    EXPECT_EQ(d.meteredActivityText(), "Silent, RMS 0.01234");
    d.audioState.meteredOutputAudioIsActive = true;
    EXPECT_EQ(d.meteredActivityText(), "Audible, RMS 0.01234");
    EXPECT_EQ(d.lastMeterSampleText(), "1.2 s ago");
    d.meter.lastAudibleAt = d.createdAt + std::chrono::seconds(1);
    EXPECT_EQ(d.lastAudibleMeterSampleText(), "0 ms ago") << "a sample stamped later counts as now";
}

TEST(BluetoothAudioDelayDiagnostics, FormatsAges) {
    // Below one second the age is cut to whole milliseconds, not rounded: 0.9996 s is 999.6 ms and
    // gives "999 ms", never "1000 ms". From 1.0 s on it has one decimal, and negative ages become
    // zero.
    const std::vector<std::pair<double, std::string>> cases{
        {0.35, "350 ms"}, {0.9996, "999 ms"}, {1.0, "1.0 s"}, {12.34, "12.3 s"}, {-2, "0 ms"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(BluetoothAudioDelayDiagnostics::formatAge(seconds), text);
}

}  // namespace app_unit_BluetoothAudioDelayDiagnosticsTests
}  // namespace quorlane
