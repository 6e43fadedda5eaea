/*
 * Exercises the path from microphone loudness to the text a user sees: a meter smooths RMS
 * readings into level, peak and decibels, a classifier turns a sample's age and loudness into a
 * state, and a presentation turns that state into words, tone and bar heights. The meter carries
 * level, peak and the last reading's time from call to call, so the order of readings matters. The
 * classifier and the presentation get what they need as arguments. Time is passed in as fixed
 * points, so nothing sleeps and the limits can be probed to the millisecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "dictation/MicrophoneInputHealth.hpp"
#include "dictation/MicrophoneInputPresentation.hpp"
#include "dictation/MicrophoneLevelMeter.hpp"

namespace quorlane {
namespace dictation_MicrophoneLevelMeterTests {

// One fixed origin doubles as the recording start in the readings and samples, so timestamps can
// be compared for equality.
const MonotonicTime t0 = MonotonicTime{} + std::chrono::hours(1);

// The cast truncates to the clock's tick. The same literal gives the same time point, which the
// equality checks on times rely on.
MonotonicTime at(double seconds) {
    return t0 + std::chrono::duration_cast<MonotonicTime::duration>(std::chrono::duration<double>(seconds));
}

MicrophoneLevelReading reading(float rms, double seconds) { return {rms, at(seconds), t0}; }

// Exponential smoothing: a step covers 1 - e^(-dt/tau) of the remaining distance, so a step as
// long as tau covers about 63 % of it and the target is never overshot.
float approach(float from, float target, double dt, double tau) {
    return from + (target - from) * static_cast<float>(1.0 - std::exp(-dt / tau));
}

TEST(MicrophoneLevelMeter, DecibelsAndTargets) {
    MicrophoneLevelMeter meter;
    const auto full = meter.observe(reading(1.0f, 0));
    EXPECT_EQ(full.decibels, 0.0f);
    // The first reading uses a 0.08 s step: 1 - e^(-0.08/0.045) of the way up.
    EXPECT_NEAR(full.normalizedLevel, 1.0 - std::exp(-0.08 / 0.045), 1e-6);
    EXPECT_NEAR(full.normalizedLevel, 0.831, 1e-3);
    // With no earlier peak to hold, the peak starts at the smoothed level, not at the full-scale
    // target.
    EXPECT_EQ(full.normalizedPeak, full.normalizedLevel);
    EXPECT_EQ(full.observedAt, at(0));
    EXPECT_EQ(full.recordingStartedAt, t0);

    // After a reset the next reading counts as a first one again, with its 0.08 s step from zero.
    // Otherwise the level would go on from 0.831.
    meter.reset();
    const auto half = meter.observe(reading(0.5f, 0));
    // 20 × log10(0.5) is -6.0206. The target is still 0.9996, so the bar is not linear in
    // amplitude: half of full scale nearly fills it.
    EXPECT_NEAR(half.decibels, -6.0206, 1e-4);
    EXPECT_NEAR(half.normalizedLevel, 0.9996 * (1.0 - std::exp(-0.08 / 0.045)), 1e-4);

    // Digital silence, negative and non-finite readings sit at the floor and let the level fall.
    for (float rms : {0.0f, -0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // A fresh meter for each value makes them all fall from the same height.
        MicrophoneLevelMeter m;
        const auto up = m.observe(reading(0.5f, 0));
        const auto down = m.observe(reading(rms, 0.01));
        EXPECT_EQ(down.decibels, -60.0f) << rms;
        // Falling uses a time constant of 0.28 s against 0.045 s for rising, so these 10 ms take
        // away only about 3.5 % of the level.
        EXPECT_NEAR(down.normalizedLevel, approach(up.normalizedLevel, 0, 0.01, 0.28), 1e-6) << rms;
    }
    // Below -60 dBFS the reported figure is held at -60.
    EXPECT_EQ(MicrophoneLevelMeter().observe(reading(1e-5f, 0)).decibels, -60.0f);
}

TEST(MicrophoneLevelMeter, TimeStepIsBounded) {
    struct Row {
        double gap, dt;
    };
    // The step is held between 1/240 s and 0.5 s: a 3 ms gap counts as about 4.2 ms and a 2 s gap
    // as 0.5 s. A reading 5 ms older than the last one gets the smallest step, so time never runs
    // backwards in the smoothing.
    for (const Row& r : {Row{0.010, 0.010}, Row{0.003, 1.0 / 240}, Row{2.0, 0.5}, Row{-0.005, 1.0 / 240}}) {
        MicrophoneLevelMeter meter;
        const float first = meter.observe(reading(1.0f, 1.0)).normalizedLevel;
        const float second = meter.observe(reading(1.0f, 1.0 + r.gap)).normalizedLevel;
        EXPECT_NEAR(second, approach(first, 1.0f, r.dt, 0.045), 1e-6) << "gap " << r.gap;
    }
}

TEST(MicrophoneLevelMeter, PeakHoldsThenFallsUntilTheLevelCatchesUp) {
    MicrophoneLevelMeter meter;
    meter.observe(reading(1.0f, 0.0));
    const float held = meter.observe(reading(1.0f, 0.05)).normalizedPeak;
    // Steps of 0.08 s and 0.05 s towards 1 give 1 - e^(-0.13/0.045), about 0.944.
    ASSERT_GT(held, 0.9f);

    // Quiet from 0.1 s: the peak stays for 0.55 s after it was set (at 0.05 s).
    float level = 0, peak = held;
    // The steps run from 0.10 s to 0.60 s, so the last one lies right at the 0.55 s limit and
    // still sees the held peak.
    for (int i = 2; i <= 12; ++i) {
        const auto s = meter.observe(reading(0.0f, i * 0.05));
        level = s.normalizedLevel;
        EXPECT_EQ(s.normalizedPeak, held) << i;
    }
    // From 0.65 s on it falls by 0.9 × dt on every reading, never below the level.
    for (int i = 13; i <= 40; ++i) {
        const auto s = meter.observe(reading(0.0f, i * 0.05));
        // A step takes off 0.045, so the peak goes from about 0.944 to 0.899 at 0.65 s, while the
        // level has long dropped far below it.
        const float expected = std::max(peak - 0.9f * 0.05f, s.normalizedLevel);
        EXPECT_NEAR(s.normalizedPeak, expected, 1e-6) << i;
        EXPECT_GE(s.normalizedPeak, s.normalizedLevel);
        peak = s.normalizedPeak;
        level = s.normalizedLevel;
    }
    // Twenty steps bring the peak to about 0.044. The next one, at 1.65 s, would pass below zero,
    // so the level takes over and both fall together from there.
    EXPECT_EQ(peak, level);
    // A louder level pulls the peak up again at once.
    const auto loud = meter.observe(reading(1.0f, 2.05));
    EXPECT_EQ(loud.normalizedPeak, loud.normalizedLevel);
    // The hold time restarts from the reading that raised the peak.
    EXPECT_EQ(meter.peakObservedAt(), at(2.05));
}

// Level and peak are fixed and differ from each other, so a presentation that swaps or drops them
// is noticed.
MicrophoneLevelSample sampleAt(double seconds, float decibels) {
    return MicrophoneLevelSample{0.4f, 0.6f, decibels, at(seconds), t0};
}

TEST(MicrophoneInputHealth, Classify) {
    using State = MicrophoneInputState;
    const auto fresh = sampleAt(10.0, -20);
    // 0.1 dB under the audible threshold. The next sample sits exactly on -50 and counts as
    // audible.
    const auto quiet = sampleAt(10.0, -50.1f);
    const auto edge = sampleAt(10.0, -50.0f);
    using MicrophoneInputHealth::classify;

    // A false first argument wins even over a fresh sample.
    EXPECT_EQ(classify(false, fresh, std::nullopt, t0, at(10)), State::waiting());
    EXPECT_EQ(classify(true, std::nullopt, std::nullopt, t0, at(10)), State::waiting());

    // Stale after more than 0.85 s; a sample from the future is never stale.
    EXPECT_EQ(classify(true, fresh, std::nullopt, t0, at(10.85)), State::live(fresh));
    EXPECT_EQ(classify(true, fresh, std::nullopt, t0, at(10.851)), State::stalled());
    EXPECT_EQ(classify(true, fresh, std::nullopt, t0, at(9.0)), State::live(fresh));

    // Silent once more than 1.4 s passed since the last audible moment, else since the start.
    EXPECT_EQ(classify(true, quiet, at(8.6), t0, at(10)), State::live(quiet));
    // 10 - 8.59 is 1.41 s, just past the limit, while 8.6 in the check before lands on it and is
    // still live.
    EXPECT_EQ(classify(true, quiet, at(8.59), t0, at(10)), State::silent(quiet));
    // The last audible moment is ten seconds old, yet the state is live because the sample itself
    // is loud enough.
    EXPECT_EQ(classify(true, edge, at(0), t0, at(10)), State::live(edge));
    EXPECT_EQ(classify(true, quiet, std::nullopt, at(9.0), at(10)), State::live(quiet));
    EXPECT_EQ(classify(true, quiet, std::nullopt, at(8.5), at(10)), State::silent(quiet));
    // Without either time the sample itself is the reference; a reference in the future is live.
    EXPECT_EQ(classify(true, quiet, std::nullopt, std::nullopt, at(10.5)), State::live(quiet));
    // The age is negative here, so it cannot exceed the limit.
    EXPECT_EQ(classify(true, quiet, at(20), t0, at(10)), State::live(quiet));
}

TEST(MicrophoneInputPresentation, Texts) {
    using P = MicrophoneInputPresentation;
    EXPECT_EQ(P::make(MicrophoneInputState::live(sampleAt(0, -23.4f))),
              (P{"INPUT  live   -23 dBFS", P::Tone::live, 0.4f, 0.6f}));
    EXPECT_EQ(P::make(MicrophoneInputState::live(sampleAt(0, -60.0f))).status, "INPUT  live   \u2264\u221260 dBFS");
    // The bound is tested before rounding: -59.6 rounds to -60 but keeps the plain hyphen and gets
    // no "at most" sign, unlike an exact -60.
    EXPECT_EQ(P::make(MicrophoneInputState::live(sampleAt(0, -59.6f))).status, "INPUT  live   -60 dBFS");
    EXPECT_EQ(P::make(MicrophoneInputState::live(sampleAt(0, std::numeric_limits<float>::quiet_NaN()))).status,
              "INPUT  live   \u2264\u221260 dBFS");
    // A silent state keeps the sample's level and peak on the bars. The waiting and stalled
    // states, which carry no sample, show zeros.
    EXPECT_EQ(P::make(MicrophoneInputState::silent(sampleAt(0, -55))),
              (P{"INPUT  live \u00B7 no audible signal", P::Tone::warning, 0.4f, 0.6f}));
    EXPECT_EQ(P::make(MicrophoneInputState::waiting()),
              (P{"INPUT  waiting for audio samples\u2026", P::Tone::subdued, 0, 0}));
    EXPECT_EQ(P::make(MicrophoneInputState::stalled()), (P{"INPUT  no audio data", P::Tone::warning, 0, 0}));

    auto odd = sampleAt(0, -10);
    // A non-finite height becomes 0 and not a full bar, while a finite one above the range is cut
    // to 1.
    odd.normalizedLevel = std::numeric_limits<float>::infinity();
    odd.normalizedPeak = 1.5f;
    const auto p = P::make(MicrophoneInputState::live(odd));
    EXPECT_EQ(p.normalizedLevel, 0.0f);
    EXPECT_EQ(p.normalizedPeak, 1.0f);
}

}  // namespace
using namespace dictation_MicrophoneLevelMeterTests;
}  // namespace quorlane
