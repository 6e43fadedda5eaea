/*
 * Turns audio samples into log-mel features, one row per hop. The constructor prepares the window,
 * the FFT's sine and cosine tables and the bit-reversal order, which the methods here only read.
 * compute() handles a whole clip: it has logMel() window, transform and filter each frame, then
 * normalises each mel bin over all frames. logMel() can also be called on part of a stream, and
 * its output is not normalised.
 */
#include "conformer/ConformerMel.hpp"

#include <cmath>
#include <numbers>

#include "conformer/ConformerHyperParameters.hpp"

namespace quorlane {

ConformerMel::ConformerMel(const ConformerHyperParameters& hyper, std::vector<float> filters)
    : nFFT_(hyper.nFFT),
      hop_(hyper.hop),
      features_(hyper.features),
      preemphasis_(hyper.preemphasis),
      normalise_(hyper.perFeatureNormalisation),
      window_(static_cast<std::size_t>(hyper.nFFT), 0.0f),
      filters_(std::move(filters)) {
    const int length = hyper.windowLength;
    // The window is shorter than or as long as the FFT; the rest stays zero. For 400 samples in
    // 512 it starts at 56 when centred, otherwise at 112, flush with the end.
    const int offset = hyper.centredWindow ? (nFFT_ - length) / 2 : nFFT_ - length;
    // The periodic form divides by the length, the symmetric one by length - 1, so its last value
    // returns to 0. The floor of 1 avoids dividing by zero for a one-sample window.
    const double period = hyper.periodicHann ? length : std::max(1, length - 1);
    for (int i = 0; i < length; ++i)
        window_[static_cast<std::size_t>(offset + i)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / period));
    cosines_.resize(static_cast<std::size_t>(nFFT_ / 2));
    sines_.resize(static_cast<std::size_t>(nFFT_ / 2));
    // Half a turn of factors is enough, as k * step stays below nFFT / 2 in every stage. The
    // negative sine makes this the forward transform.
    for (int i = 0; i < nFFT_ / 2; ++i) {
        cosines_[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(2.0 * std::numbers::pi * i / nFFT_));
        sines_[static_cast<std::size_t>(i)] = static_cast<float>(-std::sin(2.0 * std::numbers::pi * i / nFFT_));
    }
    int bits = 0;
    while ((1 << bits) < nFFT_) ++bits;
    bitReverse_.resize(static_cast<std::size_t>(nFFT_));
    for (int i = 0; i < nFFT_; ++i) {
        int reversed = 0;
        // Mirrors the low `bits` bits of the index: with an FFT of 8, 1 (001) becomes 4 (100) and
        // 3 (011) becomes 6 (110).
        for (int b = 0; b < bits; ++b) reversed |= ((i >> b) & 1) << (bits - 1 - b);
        bitReverse_[static_cast<std::size_t>(i)] = reversed;
    }
}

// Works in place and overwrites `re` and `im`, so the caller must refill both for each frame.
// `power` needs room for nFFT / 2 + 1 values.
void ConformerMel::powerSpectrum(std::vector<float>& re, std::vector<float>& im, float* power) const {
    const int n = nFFT_;
    for (int i = 0; i < n; ++i) {
        const int j = bitReverse_[static_cast<std::size_t>(i)];
        // Swapping only when j is larger handles each pair once; a second swap would undo the
        // first.
        if (j > i) {
            std::swap(re[static_cast<std::size_t>(i)], re[static_cast<std::size_t>(j)]);
            std::swap(im[static_cast<std::size_t>(i)], im[static_cast<std::size_t>(j)]);
        }
    }
    // Each stage joins pairs of finished half-size transforms. The tables are laid out for the
    // full size, so smaller stages stride through them: at size 8 of 512 the step is 64.
    for (int size = 2; size <= n; size *= 2) {
        const int half = size / 2;
        const int step = n / size;
        for (int start = 0; start < n; start += size) {
            for (int k = 0; k < half; ++k) {
                const float wr = cosines_[static_cast<std::size_t>(k * step)];
                const float wi = sines_[static_cast<std::size_t>(k * step)];
                const auto a = static_cast<std::size_t>(start + k);
                const auto b = static_cast<std::size_t>(start + k + half);
                const float tr = re[b] * wr - im[b] * wi;
                const float ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
    // The input is real, so the bins above n / 2 mirror those below and are left out.
    for (int k = 0; k <= n / 2; ++k) {
        const auto i = static_cast<std::size_t>(k);
        power[k] = re[i] * re[i] + im[i] * im[i];
    }
}

std::vector<float> ConformerMel::logMel(std::span<const float> samples, int first, int count, long origin) const {
    std::vector<float> out(static_cast<std::size_t>(count) * static_cast<std::size_t>(features_));
    logMel(samples, first, count, origin, out.data());
    return out;
}

void ConformerMel::logMel(std::span<const float> samples, int first, int count, long origin, float* out) const {
    const auto n = static_cast<long>(samples.size());
    const int bins = nFFT_ / 2 + 1;
    std::vector<float> re(static_cast<std::size_t>(nFFT_)), im(static_cast<std::size_t>(nFFT_));
    std::vector<float> power(static_cast<std::size_t>(bins));
    // `at` counts from the start of the stream and `origin` is the position of samples[0].
    // Positions outside the samples read as silence. The first sample held has no predecessor and
    // passes unfiltered, so a caller working in parts must include one sample before the first a
    // window needs to match the whole-clip result.
    const auto emphasised = [&](long at) -> float {
        const long i = at - origin;
        if (at < 0 || i < 0 || i >= n) return 0.0f;
        const float x = samples[static_cast<std::size_t>(i)];
        if (preemphasis_ == 0 || at == 0 || i == 0) return x;
        return x - preemphasis_ * samples[static_cast<std::size_t>(i - 1)];
    };
    for (int t = 0; t < count; ++t) {
        // Frames are centred on multiples of the hop. With an FFT of 512 and a hop of 160, frame 0
        // starts at -256, its left half silent, and frame 2 at 64.
        const long start = static_cast<long>(first + t) * hop_ - nFFT_ / 2;
        for (int i = 0; i < nFFT_; ++i) {
            const auto at = static_cast<std::size_t>(i);
            re[at] = window_[at] == 0.0f ? 0.0f : emphasised(start + i) * window_[at];
            im[at] = 0;
        }
        powerSpectrum(re, im, power.data());
        float* row = out + static_cast<std::size_t>(t) * static_cast<std::size_t>(features_);
        for (int m = 0; m < features_; ++m) {
            const float* filter = filters_.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(bins);
            double sum = 0;
            for (int k = 0; k < bins; ++k) sum += static_cast<double>(filter[k]) * power[static_cast<std::size_t>(k)];
            // The small constant keeps the logarithm finite on silence, where a bin comes out near
            // -16.6.
            row[m] = static_cast<float>(std::log(sum + 5.960464477539063e-08));
        }
    }
}

std::vector<float> ConformerMel::compute(std::span<const float> samples) const {
    std::vector<float> mel;
    compute(samples, mel);
    return mel;
}

void ConformerMel::compute(std::span<const float> samples, std::vector<float>& mel) const {
    const int frames = frameCount(samples.size(), hop_);
    mel.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(features_));
    if (frames == 0) return;
    logMel(samples, 0, frames, 0, mel.data());
    if (!normalise_) return;
    const auto f = static_cast<std::size_t>(features_);
    // Uses the sample deviation, dividing by frames - 1: values 1 and 3 have mean 2 and deviation
    // 1.414, and become about -0.707 and 0.707. The added 1e-5 keeps a bin that never changes from
    // dividing by zero; it becomes 0.
    for (std::size_t m = 0; m < f; ++m) {
        double mean = 0;
        for (int t = 0; t < frames; ++t) mean += mel[static_cast<std::size_t>(t) * f + m];
        mean /= frames;
        double squares = 0;
        for (int t = 0; t < frames; ++t) {
            const double delta = mel[static_cast<std::size_t>(t) * f + m] - mean;
            squares += delta * delta;
        }
        // One frame has no spread: its deviation counts as 0.
        const double deviation = (frames > 1 ? std::sqrt(squares / (frames - 1)) : 0.0) + 1e-5;
        for (int t = 0; t < frames; ++t) {
            auto& v = mel[static_cast<std::size_t>(t) * f + m];
            v = static_cast<float>((v - mean) / deviation);
        }
    }
}

}  // namespace quorlane
