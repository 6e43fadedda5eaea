#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "speech/UtteranceSegmenter.hpp"

namespace quorlane {
namespace speech_UtteranceSegmenterTests {

// Audio described as (seconds, loud) stretches at 16000 Hz; loud is a 440 Hz tone at half scale,
// quiet a faint hiss.
std::vector<std::int16_t> audio(const std::vector<std::pair<double, bool>>& stretches) {
    std::vector<std::int16_t> out;
    unsigned noise = 1;
    for (const auto& [seconds, loud] : stretches) {
        const auto count = static_cast<std::size_t>(seconds * 16000);
        for (std::size_t i = 0; i < count; ++i) {
            noise = noise * 1103515245u + 12345u;
            const int hiss = static_cast<int>((noise >> 16) % 41) - 20;
            const double tone = loud ? 16000 * std::sin(2 * M_PI * 440 * static_cast<double>(out.size()) / 16000) : 0;
            out.push_back(static_cast<std::int16_t>(tone + hiss));
        }
    }
    return out;
}

// The times (seconds from the start) after which the segmenter ends an utterance.
std::vector<double> cuts(const std::vector<std::int16_t>& samples) {
    UtteranceSegmenter segmenter(16000);
    std::vector<double> out;
    const auto frame = segmenter.frameLength();
    for (std::size_t start = 0; start + frame <= samples.size(); start += frame) {
        if (segmenter.endsAfter(std::span<const std::int16_t>(samples.data() + start, frame))) {
            out.push_back(static_cast<double>(start + frame) / 16000);
            segmenter.reset();
        }
    }
    return out;
}

TEST(UtteranceSegmenter, CutsLongSpeechAtPausesAndNeverInsideShortClips) {
    // A short dictation with pauses stays one utterance.
    EXPECT_EQ(cuts(audio({{1, true}, {0.5, false}, {2, true}, {1, false}})), std::vector<double>{});

    // Past the shortest length, the first pause of 0.3 s ends the utterance at its end.
    const auto talk = cuts(audio({{7, true}, {1, false}, {7, true}, {1, false}}));
    ASSERT_EQ(talk.size(), 2u);
    EXPECT_NEAR(talk[0], 7.3, 0.02);
    EXPECT_NEAR(talk[1], 8 + 7.3, 0.02);

    // Speech without a real pause: past 15 s a short breath will do, and 30 s is the limit.
    const auto breath = cuts(audio({{16, true}, {0.12, false}, {5, true}}));
    ASSERT_EQ(breath.size(), 1u);
    EXPECT_NEAR(breath[0], 16.1, 0.02);
    const auto unbroken = cuts(audio({{65, true}}));
    ASSERT_EQ(unbroken.size(), 2u);
    EXPECT_NEAR(unbroken[0], 30, 0.02);
    EXPECT_NEAR(unbroken[1], 60, 0.02);
}

TEST(UtteranceSegmenter, PausesAreFoundOverANoisyRoom) {
    // Room noise far above the fixed silence level still counts as a pause next to speech.
    std::vector<std::int16_t> samples = audio({{7, true}, {1, false}, {3, true}});
    unsigned noise = 9;
    for (auto& s : samples) {
        noise = noise * 1103515245u + 12345u;
        s = static_cast<std::int16_t>(std::clamp(static_cast<int>(s) + static_cast<int>((noise >> 16) % 1601) - 800,
                                                 -32768, 32767));
    }
    const auto found = cuts(samples);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0], 7.3, 0.05);
}

}  // namespace speech_UtteranceSegmenterTests
using namespace speech_UtteranceSegmenterTests;
}  // namespace quorlane
