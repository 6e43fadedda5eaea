#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dictation/CapturedAudioChunk.hpp"

namespace quorlane {

// Converts mono audio from the device rate to CapturedAudio::canonicalSampleRate (16000 Hz) block
// by block, through a band-limiting windowed-sinc interpolator so 44.1 and 48 kHz input does not
// alias. History and the fractional read position carry over between blocks, so the joined output
// equals the resampling of the whole stream; finish() flushes the tail to the exact length.
//
// The kernel table is built once per stream. The span forms append to a caller-owned buffer and do
// not allocate once that buffer and the history have reached their working size, so they can run on
// the audio thread.
class FilteredAudioCanonicalizer {
public:
    static constexpr double outputRate = 16000;
    // Kernel phases per input sample.
    static constexpr int phaseCount = 256;

    FilteredAudioCanonicalizer() = default;

    // The 16000 Hz samples complete so far; nothing when none is ready or the block was rejected
    // (rate not finite or outside 1000...384000 Hz, no samples, a non-finite sample).
    std::optional<CapturedAudioChunk> convert(const CapturedAudioChunk& block);
    // The remaining output; ends the stream.
    std::optional<CapturedAudioChunk> finish();

    // Appends the output to `out`; false when the block is rejected (nothing changes then).
    bool convert(std::span<const float> samples, double sampleRate, std::vector<float>& out);
    void finish(std::vector<float>& out);

    int radius() const { return radius_; }
    std::optional<double> rate() const { return rate_; }
    std::int64_t received() const { return received_; }
    std::int64_t emitted() const { return emitted_; }
    const std::vector<float>& coefficients() const { return coefficients_; }

    // The interpolation kernel for an input rate: `phaseCount` phases of 2·radius taps, each phase
    // with unit gain at zero frequency; empty when the rate is within 0.5 Hz of the output rate.
    static void buildKernel(double inputRate, int radius, std::vector<float>& table);

private:
    void configure(double inputRate, float firstSample);
    void render(bool finishing, std::vector<float>& out);

    int radius_ = 32;
    std::optional<double> rate_;
    std::vector<float> input_;  // radius_ samples of history before the read position, then the rest
    std::vector<float> coefficients_;
    double position_ = 0;
    std::int64_t received_ = 0;
    std::int64_t emitted_ = 0;
    float last_ = 0;
};

}  // namespace quorlane
