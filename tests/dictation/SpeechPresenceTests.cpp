/*
 * Checks that SpeechPresence tells speech from silence, room noise and clicks, using made-up
 * one-second clips. The room helper builds a 220 Hz tone whose level rises for a chosen time, and
 * a table pairs such clips with the expected answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dictation/SpeechPresence.hpp"

namespace quorlane {
namespace dictation_SpeechPresenceTests {

// A second of a quiet room with `loud` seconds of a voice-level tone in the middle.
CapturedAudio room(float noise, double loud, float level = 0.1f) {
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        // The loud part starts at 0.4 s, so 0.25 runs to 0.65 s and 0 gives no loud part at all.
        const bool speaking = t >= 0.4 && t < 0.4 + loud;
        samples[i] = static_cast<float>((speaking ? level : noise) * std::sin(2 * 3.14159265 * 220 * t));
    }
    return CapturedAudio(std::move(samples), CapturedAudio::canonicalSampleRate);
}

TEST(SpeechPresence, AQuietRoomOrAClickIsNoSpeech) {
    struct Case {
        std::string name;
        CapturedAudio clip;
        bool heard;
    };
    // The click is louder than the short word, 0.5 against 0.1, but lasts 0.04 s instead of 0.25
    // s, so level alone must not count as speech.
    const Case cases[] = {
        {"digital silence", room(0, 0), false},
        {"a quiet room's noise floor", room(0.004f, 0), false},
        {"a key's click", room(0.004f, 0.04, 0.5f), false},
        {"a short word", room(0.004f, 0.25), true},
        {"speech at a low level", room(0.001f, 0.5, 0.03f), true},
        {"no samples", CapturedAudio({}, CapturedAudio::canonicalSampleRate), false},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeechPresence::heard(c.clip), c.heard) << c.name;
}

}  // namespace dictation_SpeechPresenceTests
}  // namespace quorlane
