#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ostream>
#include <vector>

#include "dictation/VoiceActivityDetector.hpp"

namespace quorlane {

void PrintTo(const VoiceActivityDetector::Decision& d, std::ostream* os) {
    static constexpr const char* kinds[] = {"stopped", "waiting", "listening"};
    *os << kinds[static_cast<int>(d.kind)];
    if (d.kind == VoiceActivityDetector::Decision::Kind::stopped) *os << "(" << enumName(d.reason) << ")";
}

namespace dictation_VoiceActivityDetectorTests {

using VAD = VoiceActivityDetector;
using Decision = VAD::Decision;

const MonotonicTime t0 = MonotonicTime{} + std::chrono::hours(1);

MonotonicTime at(double seconds) {
    return t0 + std::chrono::duration_cast<MonotonicTime::duration>(std::chrono::duration<double>(seconds));
}

VAD::Config standardConfig() {
    return VAD::Config{.onsetRMS = 0.008f,
                       .silenceHangover = 0.6,
                       .maxClip = 10,
                       .minSpeech = 0.2,
                       .speechFactor = 3.0f,
                       .silenceFactor = 1.6f};
}

// A stretch of constant level, fed as one reading per 10 ms buffer.
struct Segment {
    int buffers;
    float rms;
};

struct StopCase {
    const char* name;
    VAD::Config config;
    std::vector<Segment> signal;
    std::optional<double> stopAt;  // seconds after the start; none = never stops
    VAD::StopReason reason = VAD::StopReason::silence;
};

class VoiceActivityStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(VoiceActivityStops, StopsWhereExpected) {
    const auto& c = GetParam();
    VAD vad(c.config, at(0));
    int index = 0;
    std::optional<double> stoppedAt;
    for (const auto& segment : c.signal) {
        for (int i = 0; i < segment.buffers && !stoppedAt; ++i, ++index) {
            const double time = index * 0.01;
            const Decision d = vad.process(segment.rms, at(time));
            if (d.kind == Decision::Kind::stopped) {
                stoppedAt = time;
                EXPECT_EQ(d.reason, c.reason);
            }
        }
    }
    if (!c.stopAt) {
        EXPECT_FALSE(stoppedAt) << "stopped at " << *stoppedAt;
    } else {
        ASSERT_TRUE(stoppedAt);
        EXPECT_NEAR(*stoppedAt, *c.stopAt, 1e-9);
    }
}

VAD::Config with(double minSpeech, double maxClip) {
    auto c = standardConfig();
    c.minSpeech = minSpeech;
    c.maxClip = maxClip;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, VoiceActivityStops,
    ::testing::Values(
        // Quiet room, nobody speaks: no onset, no stop before the maximum clip.
        StopCase{"noiseFloorOnly", standardConfig(), {{500, 0.002f}}, std::nullopt},
        // Speech from 0.3 s to 0.8 s: stop once the silence has lasted the hangover.
        StopCase{"onsetThenSilence", standardConfig(), {{30, 0.002f}, {50, 0.05f}, {200, 0.002f}}, 1.4},
        // A pause shorter than the hangover does not stop; the next silence is timed from its own start.
        StopCase{"pauseShorterThanHangover",
                 standardConfig(),
                 {{30, 0.002f}, {50, 0.05f}, {40, 0.002f}, {10, 0.05f}, {200, 0.002f}},
                 1.9},
        // Minimum speech not reached when the hangover ends: the stop waits until the onset lies
        // minSpeech back.
        StopCase{"minimumSpeechHolds", with(2.0, 10), {{30, 0.002f}, {10, 0.05f}, {400, 0.002f}}, 2.3},
        // Steady fan noise sets a high floor, so it never counts as speech; real speech still does.
        StopCase{"noisyRoomIgnoresSteadyNoise", standardConfig(), {{300, 0.02f}}, std::nullopt},
        StopCase{"noisyRoomStillHearsSpeech", standardConfig(), {{30, 0.02f}, {50, 0.2f}, {200, 0.02f}}, 1.4},
        // Nothing said: the maximum clip ends it.
        StopCase{"maxClipWithoutSpeech", with(0.2, 3), {{500, 0.001f}}, 3.0, VAD::StopReason::maxClip},
        // Speech that never pauses: the maximum clip ends it too.
        StopCase{"maxClipWhileSpeaking", with(0.2, 2), {{10, 0.002f}, {500, 0.1f}}, 2.0, VAD::StopReason::maxClip}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(VoiceActivityDetector, ThresholdsFollowTheNoiseFloor) {
    const auto config = standardConfig();
    struct Row {
        float floor, onset, silence;
    };
    for (const Row& r : {Row{0.002f, 0.008f, 0.0048f}, Row{0.01f, 0.03f, 0.016f}, Row{0.05f, 0.075f, 0.06f}}) {
        EXPECT_NEAR(VAD::onsetThreshold(r.floor, config), r.onset, 1e-7) << r.floor;
        EXPECT_NEAR(VAD::silenceThreshold(r.floor, config), r.silence, 1e-7) << r.floor;
    }
}

TEST(VoiceActivityDetector, FirstReadingBecomesTheFloorAndWarmUpOnlyWaits) {
    VAD silent(standardConfig(), at(0));
    EXPECT_EQ(silent.noiseFloor(), -1.0f);
    EXPECT_EQ(silent.process(0.0f, at(0)), Decision::waiting());
    EXPECT_EQ(silent.noiseFloor(), 0.00001f);

    // A loud reading inside the first 0.1 s waits, but the floor adapts to it.
    VAD loud(standardConfig(), at(0));
    EXPECT_EQ(loud.process(0.3f, at(0.05)), Decision::waiting());
    EXPECT_EQ(loud.noiseFloor(), 0.3f);
    EXPECT_EQ(loud.state(), VAD::State::idle());
    // Quieter readings pull the floor down at once; louder ones raise it by a twentieth.
    loud.process(0.01f, at(0.06));
    EXPECT_EQ(loud.noiseFloor(), 0.01f);
    loud.process(0.03f, at(0.07));
    EXPECT_NEAR(loud.noiseFloor(), 0.011f, 1e-7);
}

TEST(VoiceActivityDetector, ReadingsAtTheThresholdsCountAsSpeech) {
    const auto config = standardConfig();
    VAD vad(config, at(0));
    vad.process(0.002f, at(0));
    // The floor moves towards 0.008 before the threshold is taken; it stays at onsetRMS.
    const float nextFloor = 0.002f + (0.008f - 0.002f) * 0.05f;
    ASSERT_EQ(VAD::onsetThreshold(nextFloor, config), 0.008f);
    EXPECT_EQ(vad.process(0.008f, at(0.2)), Decision::listening());
    EXPECT_EQ(vad.state(), VAD::State::speaking());
    EXPECT_EQ(vad.speechStartedAt(), at(0.2));

    const float silence = VAD::silenceThreshold(vad.noiseFloor(), config);
    EXPECT_EQ(vad.process(silence, at(0.3)), Decision::listening());
    EXPECT_EQ(vad.state(), VAD::State::speaking());
    EXPECT_EQ(vad.process(std::nextafter(silence, 0.0f), at(0.4)), Decision::listening());
    EXPECT_EQ(vad.state(), VAD::State::trailingSilence(at(0.4)));
}

TEST(VoiceActivityDetector, FinishedIsFinal) {
    auto config = standardConfig();
    config.maxClip = 1;
    VAD vad(config, at(0));
    EXPECT_EQ(vad.process(0.001f, at(1.0)), Decision::stopped(VAD::StopReason::maxClip));
    const float floor = vad.noiseFloor();
    for (float rms : {0.0f, 0.5f, 0.001f}) {
        EXPECT_EQ(vad.process(rms, at(1.5)), Decision::stopped(VAD::StopReason::maxClip));
        EXPECT_EQ(vad.state(), VAD::State::finished(VAD::StopReason::maxClip));
    }
    EXPECT_EQ(vad.noiseFloor(), floor);
    EXPECT_EQ(enumName(VAD::StopReason::maxClip), "maxClip");
    EXPECT_EQ(enumFromName<VAD::StopReason>("silence"), VAD::StopReason::silence);
}

}  // namespace
using namespace dictation_VoiceActivityDetectorTests;
}  // namespace quorlane
