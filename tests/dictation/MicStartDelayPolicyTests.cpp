/*
 * Checks how long the microphone start is delayed, and why. A decision combines the configured
 * delay, the hold or discrete intent, the audio state and a multiplier; the multiplier applies
 * only when Bluetooth output needs protecting, which in turn depends on route matching and
 * activity detection. The last tests cover the adaptive multiplier, which shrinks with each
 * recorded success and relaxes back to its ceiling over time. Times are passed in explicitly, so
 * nothing here waits on a real clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>

#include "dictation/AdaptiveMicStartDelay.hpp"
#include "dictation/MicStartDelayPolicy.hpp"

namespace quorlane {
namespace MicStartDelayPolicy {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the same
// namespace as Decision. Without it, failure messages would not show the fields by name.
void PrintTo(const Decision& d, std::ostream* os) {
    *os << "{delay " << d.delay << ", x" << d.outputMultiplier << ", protects " << d.protectsBluetoothAudio
        << ", held " << d.requiresStillHeld << "}";
}
}  // namespace MicStartDelayPolicy

namespace dictation_MicStartDelayPolicyTests {

using namespace MicStartDelayPolicy;
using Config = SpeechToTextConfiguration;
using RouteMatch = BluetoothAudioDelayConfiguration::RouteMatch;
using Activity = BluetoothAudioDelayConfiguration::ActivityDetection;
using Identity = AudioState::BluetoothRouteIdentity;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The baseline that qualifies for protection by default: Bluetooth on both sides and a process
// playing. Tests copy it and change single fields. It sets no device names, identifiers or metered
// reading.
AudioState bluetoothPlaying() {
    return AudioState{.defaultInputIsBluetooth = true, .defaultOutputIsBluetooth = true, .outputAudioIsActive = true};
}

Config withDelay(double seconds) {
    Config config;
    config.hotkeyStartDelay = seconds;
    return config;
}

// The delay is a product such as 0.2 × 3, which is not exactly 0.6 in binary floating point, hence
// the tolerance. The multiplier is compared exactly because it is expected to be passed through or
// replaced by 1.
void expectDecision(const Decision& actual, const Decision& expected) {
    EXPECT_NEAR(actual.delay, expected.delay, 1e-12) << ::testing::PrintToString(actual);
    EXPECT_EQ(actual.outputMultiplier, expected.outputMultiplier);
    EXPECT_EQ(actual.protectsBluetoothAudio, expected.protectsBluetoothAudio);
    EXPECT_EQ(actual.requiresStillHeld, expected.requiresStillHeld);
}

TEST(MicStartDelayPolicy, DelaysByRouteIntentAndMultiplier) {
    AudioState wiredOut = bluetoothPlaying();
    wiredOut.defaultOutputIsBluetooth = false;
    AudioState wiredIn = bluetoothPlaying();
    wiredIn.defaultInputIsBluetooth = false;
    AudioState silent = bluetoothPlaying();
    silent.outputAudioIsActive = false;

    struct Case {
        const char* name;
        Config config;
        StartIntent intent;
        AudioState audio;
        double multiplier;
        Decision expected;
    };
    // Unprotected routes ignore the multiplier: a hold waits the plain 0.2 s and a discrete start
    // waits 0. Protected routes scale it, so 0.2 × 3 gives 0.6 and 0.2 × 1.1 gives 0.22 for either
    // intent. A multiplier below 1 or not a number counts as 1, which leaves a hold at 0.2 and a
    // discrete start at 0 while protection is still reported. A negative or NaN delay becomes 0,
    // yet the multiplier stays 3 in the result.
    const Case cases[] = {
        {"wired output, held", withDelay(0.2), StartIntent::hold, wiredOut, 3, {0.2, 1, false, true}},
        {"wired output, discrete", withDelay(0.2), StartIntent::discrete, wiredOut, 3, {0, 1, false, false}},
        {"wired input, held", withDelay(0.2), StartIntent::hold, wiredIn, 3, {0.2, 1, false, true}},
        {"nothing playing, discrete", withDelay(0.2), StartIntent::discrete, silent, 3, {0, 1, false, false}},
        {"protected, held", withDelay(0.2), StartIntent::hold, bluetoothPlaying(), 3, {0.6, 3, true, true}},
        {"protected, discrete", withDelay(0.2), StartIntent::discrete, bluetoothPlaying(), 3, {0.6, 3, true, false}},
        {"protected, learned multiplier", withDelay(0.2), StartIntent::discrete, bluetoothPlaying(), 1.1,
         {0.22, 1.1, true, false}},
        {"multiplier below 1, held", withDelay(0.2), StartIntent::hold, bluetoothPlaying(), 0.5, {0.2, 1, true, true}},
        {"multiplier below 1, discrete", withDelay(0.2), StartIntent::discrete, bluetoothPlaying(), 0.5,
         {0, 1, true, false}},
        {"multiplier not a number", withDelay(0.2), StartIntent::hold, bluetoothPlaying(), nan, {0.2, 1, true, true}},
        {"negative delay, protected held", withDelay(-1), StartIntent::hold, bluetoothPlaying(), 3, {0, 3, true, true}},
        {"negative delay, protected discrete", withDelay(-1), StartIntent::discrete, bluetoothPlaying(), 3,
         {0, 3, true, false}},
        {"negative delay, wired held", withDelay(-1), StartIntent::hold, wiredOut, 3, {0, 1, false, true}},
        {"delay not a number", withDelay(nan), StartIntent::hold, bluetoothPlaying(), 3, {0, 3, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecision(decision(c.config, c.intent, c.audio, c.multiplier), c.expected);
    }
    EXPECT_TRUE(requiresStillHeld(StartIntent::hold));
    EXPECT_FALSE(requiresStillHeld(StartIntent::discrete));
}

TEST(MicStartDelayPolicy, ProtectionFollowsTheRouteAndActivitySettings) {
    AudioState unidentifiedInput = bluetoothPlaying();
    // Only the output carries a name, so there is nothing on the input side to compare it with.
    unidentifiedInput.defaultOutputDeviceName = "WH-1000XM4";

    AudioState sameNameDifferentCase = bluetoothPlaying();
    // The names agree only after trimming whitespace and ignoring case, while the identifiers
    // differ as raw text.
    sameNameDifferentCase.defaultInputDeviceName = "  WH-1000XM4\n";
    sameNameDifferentCase.defaultOutputDeviceName = "wh-1000xm4";
    sameNameDifferentCase.defaultInputDeviceUID = "bluez_input.AA";
    sameNameDifferentCase.defaultOutputDeviceUID = "bluez_output.AA";

    AudioState twoHeadsets = bluetoothPlaying();
    twoHeadsets.defaultInputDeviceUID = "bluez_input.AA";
    twoHeadsets.defaultOutputDeviceUID = "bluez_output.BB";
    twoHeadsets.defaultOutputDeviceName = " ";  // blank values give no token

    AudioState unmetered = bluetoothPlaying();  // a process plays, no measurement exists
    AudioState meteredQuiet = bluetoothPlaying();
    meteredQuiet.meteredOutputAudioIsActive = false;
    AudioState meteredLoud = bluetoothPlaying();
    // The process flag and the measurement disagree on purpose, so the result shows which signal
    // each activity setting reads.
    meteredLoud.outputAudioIsActive = false;
    meteredLoud.meteredOutputAudioIsActive = true;

    struct Case {
        const char* name;
        AudioState audio;
        RouteMatch route;
        Activity activity;
        bool protects;
    };
    // With incomplete identity the two same-device settings part ways: sameDeviceWhenIdentifiable
    // gives the benefit of the doubt and protects, sameDeviceRequired does not. In the fallback
    // setting the process flag counts only when no measurement exists; a measured quiet output
    // wins over a playing process.
    const Case cases[] = {
        {"any route", twoHeadsets, RouteMatch::anyBluetoothInputAndOutput, Activity::processStream, true},
        {"unidentifiable input may be the same", unidentifiedInput, RouteMatch::sameDeviceWhenIdentifiable,
         Activity::processStream, true},
        {"unidentifiable input is never required-same", unidentifiedInput, RouteMatch::sameDeviceRequired,
         Activity::processStream, false},
        {"two identified headsets", twoHeadsets, RouteMatch::sameDeviceWhenIdentifiable, Activity::processStream,
         false},
        {"same name, when identifiable", sameNameDifferentCase, RouteMatch::sameDeviceWhenIdentifiable,
         Activity::processStream, true},
        {"same name, required", sameNameDifferentCase, RouteMatch::sameDeviceRequired, Activity::processStream, true},
        {"metered without measurement", unmetered, RouteMatch::anyBluetoothInputAndOutput, Activity::meteredAudio,
         false},
        {"metered fallback to process", unmetered, RouteMatch::anyBluetoothInputAndOutput,
         Activity::meteredAudioWithProcessFallback, true},
        {"measured quiet beats process", meteredQuiet, RouteMatch::anyBluetoothInputAndOutput,
         Activity::meteredAudioWithProcessFallback, false},
        {"measured loud", meteredLoud, RouteMatch::anyBluetoothInputAndOutput, Activity::meteredAudio, true},
        {"measured loud, process only", meteredLoud, RouteMatch::anyBluetoothInputAndOutput, Activity::processStream,
         false},
        {"detection disabled", bluetoothPlaying(), RouteMatch::anyBluetoothInputAndOutput, Activity::disabled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BluetoothAudioDelayConfiguration settings;
        settings.routeMatch = c.route;
        settings.activityDetection = c.activity;
        // The predicate is checked directly and then through decision, so the two cannot drift
        // apart on how the settings are read.
        EXPECT_EQ(c.audio.needsBluetoothAudioProtection(settings), c.protects);

        Config config = withDelay(0.2);
        config.bluetoothAudioDelay = settings;
        EXPECT_EQ(decision(config, StartIntent::discrete, c.audio, 3).protectsBluetoothAudio, c.protects);
    }
    EXPECT_TRUE(bluetoothPlaying().needsBluetoothAudioProtection());
    // Without explicit settings, a positive measurement alone does not trigger protection when no
    // process is reported as playing.
    EXPECT_FALSE(meteredLoud.needsBluetoothAudioProtection());
}

// One state is filled in step by step, so each check depends on the assignments above it. The
// input side is reported first: with neither side on Bluetooth the answer is inputNotBluetooth.
// Identity is looked at only once both sides are on Bluetooth, and a model on one side alone
// leaves it unavailable.
TEST(MicStartDelayPolicy, NamesTheBluetoothRoute) {
    AudioState state;
    EXPECT_EQ(state.bluetoothRouteIdentity(), Identity::inputNotBluetooth);
    state.defaultInputIsBluetooth = true;
    EXPECT_EQ(state.bluetoothRouteIdentity(), Identity::outputNotBluetooth);
    state.defaultOutputIsBluetooth = true;
    state.defaultInputModelUID = "Headset";
    EXPECT_EQ(state.bluetoothRouteIdentity(), Identity::identityUnavailable);
    state.defaultOutputModelUID = "speaker";
    EXPECT_EQ(state.bluetoothRouteIdentity(), Identity::differentEndpoints);
    state.defaultOutputDeviceName = "headset";  // a name never matches a model
    EXPECT_EQ(state.bluetoothRouteIdentity(), Identity::differentEndpoints);
    // Model identifiers are compared trimmed and without regard to case, so this matches the
    // input's "Headset".
    state.defaultOutputModelUID = " HEADSET ";
    EXPECT_EQ(state.bluetoothRouteIdentity(), Identity::sameEndpoint);
}

// ---- Adaptive multiplier --------------------------------------------------------------------

const WallTime t = WallTime{} + std::chrono::hours(24 * 365 * 50);

// Negative seconds give a moment before the reference time. The cast is needed because a
// floating-point duration does not convert implicitly to the clock's integer ticks.
WallTime after(double seconds) {
    return t + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
}

// With no success recorded there is nothing to relax from, so even a time far before or after the
// reference gives exactly 3.0.
TEST(AdaptiveMicStartDelay, FreshStateUsesTheCeilingAtAnyTime) {
    const AdaptiveMicStartDelay fresh;
    EXPECT_EQ(fresh.multiplier(t), 3.0);
    EXPECT_EQ(fresh.multiplier(WallTime{}), 3.0);
    EXPECT_EQ(fresh.multiplier(after(1e6)), 3.0);
}

TEST(AdaptiveMicStartDelay, HoldsThenRelaxesLinearlyBackToTheCeiling) {
    AdaptiveMicStartDelay delay;
    delay.recordSuccess(t);
    struct Case {
        double seconds;
        double multiplier;
    };
    // One success gives 3.0 × 0.95 = 2.85, held for 120 s. The remaining 0.15 then returns over
    // 1200 s: at 720 s, 600 s of that have passed, so half is back and the value is 2.925. From
    // 1320 s on it stays at 3.0.
    const Case cases[] = {
        {-30, 2.85},  // a success "in the future" still counts as recent
        {0, 2.85},    {60, 2.85},  {120, 2.85}, {720, 2.925},
        {1320, 3.0},  {5000, 3.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(delay.multiplier(after(c.seconds)), c.multiplier, 1e-12) << c.seconds;
}

TEST(AdaptiveMicStartDelay, SuccessesShrinkTheMultiplierInForceDownToTheFloor) {
    AdaptiveMicStartDelay delay;
    double expected = 3.0;
    // Successes are 100 s apart, inside the 120 s hold, so no relaxation mixes in and the expected
    // value is a pure product of 0.95 factors.
    for (int success = 1; success <= 19; ++success) {
        delay.recordSuccess(after(success * 100.0));
        expected *= 0.95;
        ASSERT_NEAR(delay.multiplier(after(success * 100.0)), expected, 1e-9) << "success " << success;
    }
    EXPECT_GT(delay.learned, 1.1);  // 3.0 × 0.95^19 ≈ 1.132
    // The twentieth success would give about 1.075, so the value is clamped to exactly 1.1.
    delay.recordSuccess(after(2000));
    EXPECT_EQ(delay.learned, 1.1);
    delay.recordSuccess(after(2100));
    EXPECT_EQ(delay.learned, 1.1);
    // At the floor a success no longer changes the learned value, but it still renews the time
    // from which the hold is counted.
    EXPECT_EQ(delay.lastUse, after(2100));

    // A success after a partial relaxation shrinks the relaxed value, not the learned one.
    AdaptiveMicStartDelay relaxed;
    relaxed.recordSuccess(t);                          // 2.85
    relaxed.recordSuccess(after(720));                 // in force 2.925
    EXPECT_NEAR(relaxed.learned, 2.925 * 0.95, 1e-12);
    // 840 s is exactly 120 s after the second success, the last moment of the new hold, so the
    // value has not begun to rise.
    EXPECT_NEAR(relaxed.multiplier(after(840)), 2.925 * 0.95, 1e-12);
}

}  // namespace
using namespace dictation_MicStartDelayPolicyTests;
}  // namespace quorlane
