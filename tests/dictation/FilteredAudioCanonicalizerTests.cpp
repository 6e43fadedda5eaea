/*
 * Checks how a streaming resampler turns blocks of audio at various rates into 16 kHz samples.
 * Many tests go through resample(), which feeds equal blocks from a generator, ends the stream
 * with finish() and keeps both the count per call and the joined output. Counts show the delay
 * from the filter's look-ahead, while constants and sines show gain, phase and the removal of
 * tones too high for the output rate. Others call the converter directly, to look at its state
 * after bad input, a rate change or a second stream.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "dictation/FilteredAudioCanonicalizer.hpp"
#include "dictation/LiveAudioCanonicalizer.hpp"

namespace quorlane {
namespace dictation_FilteredAudioCanonicalizerTests {

CapturedAudioChunk block(std::vector<float> samples, double rate) { return {std::move(samples), rate}; }

// The offset continues the phase from one block to the next; without it each block would restart
// at zero and add a jump at the seam.
std::vector<float> sine(double frequency, double rate, std::size_t offset, std::size_t count, float amplitude) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                                         static_cast<double>(offset + i) / rate));
    return out;
}

// Feeds `blocks` blocks of `size` samples made by `make(offset, size)`, then finishes; collects
// the per-call output counts and all output.
struct Resampled {
    std::vector<std::size_t> counts;
    std::vector<float> output;
    std::size_t tail = 0;
};

template <class Make>
Resampled resample(double rate, std::size_t size, int blocks, Make make) {
    FilteredAudioCanonicalizer c;
    Resampled run;
    for (int b = 0; b < blocks; ++b) {
        auto out = c.convert(block(make(static_cast<std::size_t>(b) * size, size), rate));
        run.counts.push_back(out ? out->samples.size() : 0);
        if (out) {
            EXPECT_EQ(out->sampleRate, 16000.0);
            run.output.insert(run.output.end(), out->samples.begin(), out->samples.end());
        }
    }
    if (auto tail = c.finish()) {
        run.tail = tail->samples.size();
        run.output.insert(run.output.end(), tail->samples.begin(), tail->samples.end());
    }
    return run;
}

auto constant(float value) {
    return [value](std::size_t, std::size_t n) { return std::vector<float>(n, value); };
}

TEST(FilteredAudioCanonicalizer, OutputCountsAt48kHz) {
    // Three inputs make one output, and output k needs input 3k + 32: of 480 samples (0 to 479)
    // the last usable k is 149, hence 150 outputs. Ten blocks give 150 + 9 * 160 = 1590, and
    // finish() adds the missing 10.
    const Resampled run = resample(48000, 480, 10, constant(0.1f));
    EXPECT_EQ(run.counts.front(), 150u);  // each output needs 32 input samples of look-ahead
    for (std::size_t i = 1; i < run.counts.size(); ++i) EXPECT_EQ(run.counts[i], 160u);
    EXPECT_EQ(run.tail, 10u);
    EXPECT_EQ(run.output.size(), 1600u);
}

TEST(FilteredAudioCanonicalizer, OutputCountsAt44_1kHz) {
    for (int blocks : {1, 7, 10, 23}) {
        // 441 inputs are worth exactly 160 outputs, 2.75625 inputs apart. Output 148 lies at 407.9
        // and still has its 32 samples of look-ahead, output 149 at 410.7 does not, so the first
        // block gives 149.
        const Resampled run = resample(44100, 441, blocks, constant(0.1f));
        EXPECT_EQ(run.counts.front(), 149u);
        for (std::size_t i = 1; i < run.counts.size(); ++i) EXPECT_EQ(run.counts[i], 160u);
        EXPECT_EQ(run.output.size(), static_cast<std::size_t>(std::llround(blocks * 441 * 16000.0 / 44100.0)));
    }
    // An odd block size and length: the total still rounds to the nearest sample.
    const Resampled odd = resample(44100, 1001, 3, constant(0.1f));
    // 3003 inputs come to 1089.52 outputs, so 1090 are expected; cutting off the fraction would
    // give 1089.
    EXPECT_EQ(odd.output.size(), static_cast<std::size_t>(std::llround(3003 * 16000.0 / 44100.0)));
}

TEST(FilteredAudioCanonicalizer, CanonicalRateInputPassesThroughUnchanged) {
    // 16000.4 and 15999.5 count as canonical too: the samples are handed on at once and labelled
    // 16000, no kernel is built and finish() has nothing left to give.
    for (double rate : {16000.0, 16000.4, 15999.5}) {
        FilteredAudioCanonicalizer c;
        const std::vector<float> samples{0.1f, -0.2f, 0.3f};
        const auto out = c.convert(block(samples, rate));
        ASSERT_TRUE(out) << rate;
        EXPECT_EQ(*out, block(samples, 16000));
        EXPECT_TRUE(c.coefficients().empty());
        EXPECT_EQ(c.finish(), std::nullopt);
    }
}

TEST(FilteredAudioCanonicalizer, UpsamplingGivesTwoSamplesPerInputAt8kHz) {
    const Resampled run = resample(8000, 100, 5, constant(0.3f));
    EXPECT_EQ(run.output.size(), 1000u);
    // The first and last outputs must hold 0.3 as well, though the kernel reaches past the ends of
    // the stream there.
    for (float v : run.output) EXPECT_NEAR(v, 0.3f, 1e-5);
}

TEST(FilteredAudioCanonicalizer, KernelSizeFollowsTheInputRate) {
    struct Row {
        double rate;
        int radius;
    };
    // The radius is 32 at 8000 and 48000 but already 64 at 48001. Each of the 256 phases has 2 *
    // radius coefficients, so 48000 needs 256 * 64 = 16384.
    for (const Row& r : {Row{8000, 32}, Row{48000, 32}, Row{48001, 64}, Row{96000, 64}, Row{192000, 128},
                         Row{384000, 256}}) {
        FilteredAudioCanonicalizer c;
        std::vector<float> out;
        ASSERT_TRUE(c.convert(std::vector<float>{0.0f}, r.rate, out));
        EXPECT_EQ(c.radius(), r.radius) << r.rate;
        ASSERT_EQ(c.coefficients().size(), static_cast<std::size_t>(256 * 2 * r.radius)) << r.rate;
        // Every phase has unit gain at zero frequency.
        for (int p : {0, 1, 128, 255}) {
            double sum = 0;
            for (int j = 0; j < 2 * r.radius; ++j) sum += c.coefficients()[static_cast<std::size_t>(p * 2 * r.radius + j)];
            EXPECT_NEAR(sum, 1.0, 1e-5) << r.rate << " phase " << p;
        }
    }
}

TEST(FilteredAudioCanonicalizer, RejectedBlocksChangeNothing) {
    FilteredAudioCanonicalizer c;
    ASSERT_TRUE(c.convert(block(std::vector<float>(480, 0.1f), 48000)));
    const auto received = c.received();
    const auto emitted = c.emitted();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& bad : {block({0.1f, nan, 0.1f}, 48000), block({inf}, 48000), block({}, 48000),
                            block({0.1f}, 999), block({0.1f}, 400000), block({0.1f}, std::nan("")),
                            block({0.1f}, -48000)}) {
        EXPECT_EQ(c.convert(bad), std::nullopt);
        EXPECT_EQ(c.received(), received);
        EXPECT_EQ(c.emitted(), emitted);
        EXPECT_EQ(c.rate(), 48000.0);
    }
    // The stream goes on as if the bad blocks never came.
    const auto next = c.convert(block(std::vector<float>(480, 0.1f), 48000));
    ASSERT_TRUE(next);
    // 160 shows that the stream's history survived; a fresh stream would give 150 from this block.
    EXPECT_EQ(next->samples.size(), 160u);
}

TEST(FilteredAudioCanonicalizer, RateChangeFlushesTheOldStreamFirst) {
    FilteredAudioCanonicalizer c;
    c.convert(block(sine(440, 48000, 0, 480, 0.5f), 48000));
    c.convert(block(sine(440, 48000, 480, 480, 0.5f), 48000));
    FilteredAudioCanonicalizer flushedAlone = c;
    const auto tail = flushedAlone.finish();
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->samples.size(), 10u);  // 960 inputs make 320 outputs, 310 given so far

    const auto out = c.convert(block(std::vector<float>(441, 0.2f), 44100));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->samples.size(), 10u + 149u);
    EXPECT_EQ(std::vector<float>(out->samples.begin(), out->samples.begin() + 10), tail->samples);
    // Any trace of the old sine in the new stream's buffer would push these values away from 0.2.
    for (std::size_t i = 10; i < out->samples.size(); ++i) EXPECT_NEAR(out->samples[i], 0.2f, 1e-5);
    EXPECT_EQ(c.rate(), 44100.0);
    EXPECT_EQ(c.received(), 441);
}

TEST(FilteredAudioCanonicalizer, ConstantInputComesOutUnchanged) {
    for (double rate : {48000.0, 44100.0, 22050.0, 96000.0}) {
        const Resampled run = resample(rate, 512, 8, constant(0.25f));
        ASSERT_FALSE(run.output.empty());
        for (float v : run.output) ASSERT_NEAR(v, 0.25f, 1e-5) << rate;
    }
}

TEST(FilteredAudioCanonicalizer, SineInThePassBandKeepsItsShapeAndPhase) {
    for (double rate : {48000.0, 44100.0}) {
        const std::size_t blockSize = rate == 48000.0 ? 480 : 441;
        const Resampled run = resample(rate, blockSize, 50, [rate](std::size_t offset, std::size_t n) {
            return sine(1000, rate, offset, n, 0.5f);
        });
        // Output k lies at input time k / 16000 s; skip the ends where the stream starts and stops.
        double worst = 0;
        // Forty outputs are 120 inputs at 48 kHz, well beyond the kernel's reach of 32.
        for (std::size_t k = 40; k + 40 < run.output.size(); ++k) {
            // One period is 16 outputs, so a shift by a single output would give an error near
            // 0.2, far above the limit.
            const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(k) / 16000);
            worst = std::max(worst, std::fabs(run.output[k] - expected));
        }
        EXPECT_LT(worst, 1e-3) << rate;
    }
}

TEST(FilteredAudioCanonicalizer, ToneAboveTheOutputNyquistIsFilteredOut) {
    for (double rate : {48000.0, 44100.0}) {
        // 12 kHz lies above the 8 kHz that a 16 kHz output can carry and would fold down to 4 kHz.
        // Unfiltered, its RMS would be 0.5 / sqrt(2), about 0.35, against a limit of 0.0001.
        const Resampled run = resample(rate, 1024, 20, [rate](std::size_t offset, std::size_t n) {
            return sine(12000, rate, offset, n, 0.5f);
        });
        double energy = 0;
        std::size_t n = 0;
        for (std::size_t k = 40; k + 40 < run.output.size(); ++k, ++n) energy += run.output[k] * run.output[k];
        EXPECT_LT(std::sqrt(energy / static_cast<double>(n)), 1e-4) << rate;
    }
}

TEST(FilteredAudioCanonicalizer, BlockSizeDoesNotChangeTheResult) {
    const auto make = [](std::size_t offset, std::size_t n) { return sine(700, 44100, offset, n, 0.4f); };
    // The tolerance used below leaves room for one phase step: the sine changes by at most 0.4 * 2
    // * pi * 700 / 44100 = 0.04 per input sample, and 1/256 of that is about 0.00016.
    const Resampled whole = resample(44100, 44100, 1, make);
    const Resampled pieces = resample(44100, 441, 100, make);
    ASSERT_EQ(whole.output.size(), pieces.output.size());
    // The read position is kept relative to the buffer, so its rounding differs with the block size
    // and may pick the neighbouring kernel phase (1/256 sample apart).
    for (std::size_t i = 0; i < whole.output.size(); ++i) ASSERT_NEAR(whole.output[i], pieces.output[i], 3e-4) << i;
}

TEST(FilteredAudioCanonicalizer, SpanFormAppendsAndServesManyStreams) {
    FilteredAudioCanonicalizer c;
    std::vector<float> out;
    out.reserve(4096);
    const std::vector<float> samples(480, 0.5f);
    EXPECT_TRUE(c.convert(samples, 48000, out));
    EXPECT_TRUE(c.convert(samples, 48000, out));
    c.finish(out);
    EXPECT_EQ(out.size(), 320u);
    EXPECT_FALSE(c.rate());
    // A second stream starts fresh.
    EXPECT_TRUE(c.convert(samples, 48000, out));
    EXPECT_EQ(out.size(), 320u + 150u);

    LiveAudioCanonicalizer live;
    FilteredAudioCanonicalizer plain;
    const auto chunk = block(sine(300, 44100, 0, 441, 0.3f), 44100);
    // The live converter must match the filtered one sample for sample, tail included, and a
    // second finish() has no stream left to flush.
    EXPECT_EQ(live.convert(chunk), plain.convert(chunk));
    EXPECT_EQ(live.finish(), plain.finish());
    EXPECT_EQ(live.finish(), std::nullopt);
}

}  // namespace
using namespace dictation_FilteredAudioCanonicalizerTests;
}  // namespace quorlane
