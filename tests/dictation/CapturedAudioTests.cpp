/*
 * Pins how a recorded clip reports its length and silence, compares with another clip and turns
 * into a 16-bit mono WAV. The WAV tests read the finished bytes back at fixed offsets through
 * small helpers, so the layout is checked without a WAV reader. An empty clip has its header
 * checked field by field; the later checks look at the fields that change with the samples or the
 * rate.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dictation/CapturedAudio.hpp"

namespace quorlane {
namespace dictation_CapturedAudioTests {

// Reads little-endian, so the bytes 0x80 0x3E 0 0 give 16000. Each byte is widened to unsigned
// before its shift, because 128 or more shifted by 24 does not fit a signed int. Four bytes must
// exist from the offset on.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string text(const std::vector<std::uint8_t>& b, std::size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

TEST(CapturedAudio, DurationAndDigitalSilence) {
    const CapturedAudio second(std::vector<float>(16000, 0.0f), CapturedAudio::canonicalSampleRate);
    EXPECT_EQ(second.duration, 1.0);
    EXPECT_TRUE(second.isDigitalSilence());
    // A rate of zero or below gives a length of 0, and a length passed in wins over the one worked
    // out from samples and rate.
    EXPECT_EQ(CapturedAudio({0.5f}, 0).duration, 0.0);
    EXPECT_EQ(CapturedAudio({0.5f}, -8000).duration, 0.0);
    EXPECT_EQ(CapturedAudio({0.5f}, 16000, 3.0).duration, 3.0);

    // Silence needs at least one sample and each equal to zero. Negative zero counts; 1e-30 and
    // NaN do not.
    EXPECT_FALSE(CapturedAudio({}, 16000).isDigitalSilence());
    EXPECT_TRUE(CapturedAudio({0.0f, -0.0f}, 16000).isDigitalSilence());
    EXPECT_FALSE(CapturedAudio({0.0f, 1e-30f}, 16000).isDigitalSilence());
    EXPECT_FALSE(CapturedAudio({0.0f, std::numeric_limits<float>::quiet_NaN()}, 16000).isDigitalSilence());
    EXPECT_EQ(CapturedAudio::wavFilename, "quorlane-dictation.wav");
}

TEST(CapturedAudio, EqualityComparesSamplesAsFloats) {
    EXPECT_EQ(CapturedAudio({0.0f}, 16000), CapturedAudio({-0.0f}, 16000));
    EXPECT_NE(CapturedAudio({0.1f}, 16000), CapturedAudio({0.1f}, 16000, 2.0));
    // The given length matches the 1 / 16000 the first clip works out for itself, which leaves the
    // rate as the only difference.
    EXPECT_NE(CapturedAudio({0.1f}, 16000), CapturedAudio({0.1f}, 8000, 1.0 / 16000));
    const CapturedAudio withNaN({std::numeric_limits<float>::quiet_NaN()}, 16000);
    EXPECT_NE(withNaN, withNaN);
}

TEST(CapturedAudio, WavHeaderOfAnEmptyClip) {
    const auto wav = CapturedAudio({}, 16000).wavData();
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(text(wav, 0), "RIFF");
    // This size leaves out the 8 bytes of the tag and of the field itself: 44 - 8 = 36, plus the
    // sample bytes.
    EXPECT_EQ(u32(wav, 4), 36u);
    EXPECT_EQ(text(wav, 8), "WAVE");
    EXPECT_EQ(text(wav, 12), "fmt ");
    EXPECT_EQ(u32(wav, 16), 16u);
    EXPECT_EQ(u16(wav, 20), 1);
    EXPECT_EQ(u16(wav, 22), 1);
    EXPECT_EQ(u32(wav, 24), 16000u);
    EXPECT_EQ(u32(wav, 28), 32000u);
    EXPECT_EQ(u16(wav, 32), 2);
    EXPECT_EQ(u16(wav, 34), 16);
    EXPECT_EQ(text(wav, 36), "data");
    EXPECT_EQ(u32(wav, 40), 0u);
}

TEST(CapturedAudio, WavSamplesAndRate) {
    const float inf = std::numeric_limits<float>::infinity();
    const CapturedAudio clip({1.5f, -1.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f, -0.5f, 1.0f, -1.0f, inf, -inf},
                             16000.5);
    const auto wav = clip.wavData();
    ASSERT_EQ(wav.size(), 44u + 18u);
    EXPECT_EQ(u32(wav, 4), 36u + 18u);
    EXPECT_EQ(u32(wav, 40), 18u);
    // The rate is rounded first, 16000.5 to 16001, and the byte rate is twice the rounded value,
    // so the two fields agree.
    EXPECT_EQ(u32(wav, 24), 16001u);
    EXPECT_EQ(u32(wav, 28), 32002u);
    // Finite samples are held to -1 to 1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5
    // and then 16383. NaN and both infinities become 0, not full scale.
    const std::vector<std::int16_t> expected{32767, -32767, 0, 16383, -16383, 32767, -32767, 0, 0};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(static_cast<std::int16_t>(u16(wav, 44 + 2 * i)), expected[i]) << i;

    EXPECT_EQ(u32(CapturedAudio({}, 22049.4).wavData(), 24), 22049u);
    // Rates a header cannot carry are held in range instead of overflowing the byte rate.
    EXPECT_EQ(u32(CapturedAudio({}, -5).wavData(), 24), 0u);
    EXPECT_EQ(u32(CapturedAudio({}, std::nan("")).wavData(), 24), 0u);
    const auto huge = CapturedAudio({}, 1e12).wavData();
    EXPECT_EQ(u32(huge, 24), 2'147'483'647u);
    // Twice the highest rate, 2 x 2,147,483,647, still fits 32 unsigned bits.
    EXPECT_EQ(u32(huge, 28), 4'294'967'294u);
}

}  // namespace
using namespace dictation_CapturedAudioTests;
}  // namespace quorlane
