#pragma once

#include <span>
#include <vector>

namespace quorlane {

struct ConformerHyperParameters;

// The log-mel front end: pre-emphasis, centred frames of nFFT samples every hop with a Hann
// window of the window length inside, power spectrum, the file's mel filters, ln(x + 2^-24), and
// per-feature normalisation over the valid frames where the model asks for it. floor(n / hop)
// frames, time-major (frames x features).
class ConformerMel {
public:
    ConformerMel(const ConformerHyperParameters& hyper, std::vector<float> filters);

    std::vector<float> compute(std::span<const float> samples) const;
    // The same into `out` (resized; its storage reused).
    void compute(std::span<const float> samples, std::vector<float>& out) const;
    // Log-mel frames without normalisation: frame t for t in [first, first + count). `samples`
    // starts at sample `origin` of the clip, and holds the sample before every window it serves
    // (streaming front ends keep only the tail of a growing clip); zeros lie outside the clip.
    std::vector<float> logMel(std::span<const float> samples, int first, int count, long origin = 0) const;
    static int frameCount(std::size_t samples, int hop) { return static_cast<int>(samples / static_cast<std::size_t>(hop)); }

    int features() const { return features_; }
    int hop() const { return hop_; }

private:
    int nFFT_;
    int hop_;
    int features_;
    float preemphasis_;
    bool normalise_;
    std::vector<float> window_;  // nFFT long, zero outside the Hann window
    std::vector<float> filters_;  // features x (nFFT / 2 + 1)
    std::vector<float> cosines_, sines_;  // FFT twiddles
    std::vector<int> bitReverse_;

    // `count` rows of log-mel frames into `out`.
    void logMel(std::span<const float> samples, int first, int count, long origin, float* out) const;
    void powerSpectrum(std::vector<float>& real, std::vector<float>& imaginary, float* power) const;
};

}  // namespace quorlane
