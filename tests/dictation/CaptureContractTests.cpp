/*
 * Checks the small types that describe a microphone recording and the interface that drives it:
 * the labels of a format, the names of the health states, the rule that tells a live stream from a
 * stalled one, and the defaults a recorder inherits. The heartbeat takes its times as plain
 * numbers, so the test of its limits waits on no clock. Labels are compared as whole strings, so a
 * change of wording or rounding has to be made here too.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "dictation/AudioCaptureOwner.hpp"
#include "dictation/AudioCapturing.hpp"
#include "dictation/CaptureAudioFormat.hpp"
#include "dictation/CaptureHealth.hpp"
#include "dictation/CaptureHeartbeat.hpp"

namespace quorlane {
namespace dictation_CaptureContractTests {

// Leaves the optional last field empty, for the checks in which it plays no part.
CaptureAudioFormat format(double rate, int channels, int bits, bool isFloat = false) {
    return CaptureAudioFormat(rate, channels, bits, isFloat, std::nullopt);
}

TEST(CaptureAudioFormat, Labels) {
    struct RateRow {
        double rate;
        const char* label;
    };
    // Whole kilohertz are shown without decimals and other rates with one: 22050 is 22.05 and
    // becomes 22.1, while 11025 is 11.025 and becomes 11.0 with its zero kept.
    for (const RateRow& r : {RateRow{16000, "16 kHz"}, RateRow{48000, "48 kHz"}, RateRow{44100, "44.1 kHz"},
                             RateRow{22050, "22.1 kHz"}, RateRow{0, "0 kHz"}, RateRow{11025, "11.0 kHz"}})
        EXPECT_EQ(format(r.rate, 1, 16).sampleRateLabel(), r.label) << r.rate;

    // The bit rate is sample rate times channels times bits: 16000 x 1 x 16 is 256,000 and stays
    // in kbps, 48000 x 2 x 32 is 3,072,000 and becomes 3.1 Mbps. The unit changes at one million
    // inclusive.
    EXPECT_EQ(format(16000, 1, 16).bitrateLabel(), "256 kbps");
    EXPECT_EQ(format(48000, 2, 32).bitrateLabel(), "3.1 Mbps");
    EXPECT_EQ(format(62500, 1, 16).bitrateLabel(), "1.0 Mbps");  // exactly 1,000,000 bits per second
    EXPECT_EQ(format(48000, 1, 32).bitrateBitsPerSecond(), 1'536'000.0);

    EXPECT_EQ(format(48000, 1, 32, true).summary(), "48 kHz \u00B7 mono \u00B7 32-bit float \u00B7 1.5 Mbps");
    EXPECT_EQ(format(96000, 6, 24).summary(), "96 kHz \u00B7 6 ch \u00B7 24-bit \u00B7 13.8 Mbps");
    EXPECT_EQ(format(44100, 2, 16).summary(), "44.1 kHz \u00B7 stereo \u00B7 16-bit \u00B7 1.4 Mbps");
    EXPECT_EQ(format(8000, 1, 8).summary(), "8 kHz \u00B7 mono \u00B7 8-bit \u00B7 64 kbps");
}

TEST(CaptureAudioFormat, EqualityAndHashCoverEveryField) {
    const CaptureAudioFormat a(48000, 1, 32, true, "USB Mic");
    std::unordered_set<CaptureAudioFormat> set{a, CaptureAudioFormat(48000, 1, 32, true, "USB Mic")};
    EXPECT_EQ(set.size(), 1u);
    // Each entry differs from a in a single field, so an equality that skipped that field would
    // fail here and leave the set short of 6.
    for (const auto& other : {CaptureAudioFormat(44100, 1, 32, true, "USB Mic"),
                              CaptureAudioFormat(48000, 2, 32, true, "USB Mic"),
                              CaptureAudioFormat(48000, 1, 16, true, "USB Mic"),
                              CaptureAudioFormat(48000, 1, 32, false, "USB Mic"),
                              CaptureAudioFormat(48000, 1, 32, true, std::nullopt)}) {
        EXPECT_NE(a, other);
        set.insert(other);
    }
    EXPECT_EQ(set.size(), 6u);
    // Zero and negative zero compare equal as doubles, so their hashes must match too, or equal
    // formats could sit in a set twice.
    EXPECT_EQ(std::hash<CaptureAudioFormat>{}(format(0.0, 1, 16)), std::hash<CaptureAudioFormat>{}(format(-0.0, 1, 16)));
}

TEST(CaptureHealth, NamesAndLabels) {
    EXPECT_EQ(enumFromName<CaptureHealth>("recovering"), CaptureHealth::recovering);
    // Names are matched by exact case, and an unknown one gives no value instead of a default.
    EXPECT_EQ(enumFromName<CaptureHealth>("Recovering"), std::nullopt);
    EXPECT_EQ(enumName(CaptureHealth::interrupted), "interrupted");
    EXPECT_EQ(label(CaptureHealth::starting), "Starting microphone\u2026");
    EXPECT_EQ(label(CaptureHealth::listening), "Listening");
    EXPECT_EQ(label(CaptureHealth::interrupted), "Input interrupted");
    EXPECT_EQ(label(CaptureHealth::recovering), "Recovering microphone\u2026");
    EXPECT_EQ(label(CaptureHealth::failed), "Microphone unavailable");

    EXPECT_EQ(enumFromName<AudioCaptureOwner>("windowSearchVoice"), AudioCaptureOwner::windowSearchVoice);
    EXPECT_EQ(enumFromName<AudioCaptureOwner>("microphoneTest"), std::nullopt);
}

TEST(CaptureHeartbeat, FirstBufferBudgetThenHeartbeatBudget) {
    CaptureHeartbeat beat{100.0, std::nullopt};
    // The first buffer has 5 s from the start at 100, and later ones 2 s from the last. Reaching a
    // budget already counts as interrupted: 4.999 s passes and 5 s does not.
    EXPECT_FALSE(beat.interrupted(104.999, 5, 2));
    EXPECT_TRUE(beat.interrupted(105.0, 5, 2));

    // Moves the mark to 104, so 105.5 is only 1.5 s after it and passes, although 5.5 s have gone
    // by since the start.
    beat.observe(104.0);
    EXPECT_EQ(beat.lastUsable, 104.0);
    EXPECT_FALSE(beat.interrupted(105.5, 5, 2));  // only the heartbeat budget counts now
    EXPECT_TRUE(beat.interrupted(106.0, 5, 2));

    beat.observe(103.5);  // earlier than the mark: unchanged
    EXPECT_EQ(beat.lastUsable, 104.0);

    CaptureHeartbeat early{100.0, std::nullopt};
    early.observe(99.0);  // before the start: the start is the mark
    EXPECT_EQ(early.lastUsable, 100.0);
}

// A recorder that supplies only the three required operations.
class MinimalRecorder final : public AudioCapturing {
public:
    using AudioCapturing::start;
    // Shows whether the inherited start that takes a device ends in the plain one.
    int starts = 0;
    bool start() override {
        ++starts;
        return true;
    }
    std::optional<CapturedAudio> stopAndFinalize() override { return std::nullopt; }
    void cancel() override {}
};

TEST(AudioCapturing, DefaultsOfAMinimalRecorder) {
    MinimalRecorder recorder;
    AudioCapturing& capture = recorder;
    EXPECT_TRUE(capture.start(std::optional<std::string>("some-device")));
    EXPECT_EQ(recorder.starts, 1);
    // Either handler would fail the test if it ran, so setting them on a recorder without support
    // must call neither.
    capture.setLevelHandler([](float) { FAIL(); });
    capture.setHealthHandler([](CaptureHealth) { FAIL(); });
    EXPECT_EQ(capture.lastFormat(), std::nullopt);
    EXPECT_FALSE(capture.isCapturing());
}

}  // namespace
using namespace dictation_CaptureContractTests;
}  // namespace quorlane
