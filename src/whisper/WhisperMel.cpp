#include "whisper/WhisperMel.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "whisper/WhisperMath.hpp"

namespace quorlane {

std::vector<float> WhisperMelSpectrogram::window(std::size_t first) const {
    const std::size_t width = WhisperMel::windowFrames;
    std::vector<float> out(static_cast<std::size_t>(melCount) * width, 0.0f);
    if (first >= frames) return out;
    const std::size_t available = std::min(width, frames - first);
    for (std::size_t m = 0; m < static_cast<std::size_t>(melCount); ++m)
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(m * frames + first), available,
                    out.begin() + static_cast<std::ptrdiff_t>(m * width));
    return out;
}

namespace WhisperMel {

namespace {

constexpr std::size_t melBins = fftSize / 2 + 1;
constexpr std::size_t melBlockFrames = 512;

// The windowed real DFT as one matrix: column 2k is the cosine of bin k, 2k+1 the sine.
const std::vector<double>& transformBasis() {
    static const std::vector<double> basis = [] {
        std::vector<double> out(fftSize * 2 * melBins);
        for (std::size_t n = 0; n < fftSize; ++n) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / fftSize);
            for (std::size_t k = 0; k < melBins; ++k) {
                const double angle = 2 * std::numbers::pi * static_cast<double>((n * k) % fftSize) / fftSize;
                out[n * 2 * melBins + 2 * k] = hann * std::cos(angle);
                out[n * 2 * melBins + 2 * k + 1] = -hann * std::sin(angle);
            }
        }
        return out;
    }();
    return basis;
}

}  // namespace

WhisperMelSpectrogram compute(std::span<const float> samples, std::span<const float> filters, int melCount,
                              ComputePool& pool, std::stop_token stop) {
    const std::size_t mels = static_cast<std::size_t>(melCount);
    const std::size_t length = samples.size() + windowSamples;  // the clip and 30 s of silence
    WhisperMelSpectrogram out;
    out.melCount = melCount;
    out.frames = length / hop;  // the last centred frame is dropped
    out.contentFrames = samples.size() / hop;
    // Every value is written below; filling a long clip's tens of megabytes first would only
    // delay the first check of the stop.
    out.values.resize(mels * out.frames);

    const auto sampleAt = [&](std::ptrdiff_t padded) {
        // Centred frames: the signal is reflected at both ends by half a window.
        auto i = padded - static_cast<std::ptrdiff_t>(fftSize / 2);
        const auto last = static_cast<std::ptrdiff_t>(length) - 1;
        if (i < 0) i = -i;
        if (i > last) i = 2 * last - i;
        if (static_cast<std::size_t>(i) >= samples.size()) return 0.0;
        // A sample that is not a number would spread through every frame it touches.
        const float sample = samples[static_cast<std::size_t>(i)];
        return std::isfinite(sample) ? static_cast<double>(sample) : 0.0;
    };

    WhisperMath::matrixProductsOnCallingThread();  // the pool's threads share the blocks out
    const std::vector<double> filterBank(filters.begin(), filters.end());
    const auto& basis = transformBasis();
    // Each block of frames is one piece on whichever thread takes it, with that thread's own
    // working rows: a long clip's spectrum is seconds of work on one core.
    struct Scratch {
        std::vector<double> frames, spectrum, power, mel;
        float peak = -std::numeric_limits<float>::infinity();
    };
    std::vector<Scratch> scratch(pool.threadCount());
    const std::size_t blocks = (out.frames + melBlockFrames - 1) / melBlockFrames;
    pool.forEachPiece(blocks, [&](std::size_t block, std::size_t slot) {
        if (stop.stop_requested()) return;
        auto& s = scratch[slot];
        s.frames.resize(melBlockFrames * fftSize);
        s.spectrum.resize(melBlockFrames * 2 * melBins);
        s.power.resize(melBlockFrames * melBins);
        s.mel.resize(melBlockFrames * mels);
        const std::size_t first = block * melBlockFrames;
        const std::size_t count = std::min(melBlockFrames, out.frames - first);
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t n = 0; n < fftSize; ++n)
                s.frames[f * fftSize + n] = sampleAt(static_cast<std::ptrdiff_t>((first + f) * hop + n));
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(count), static_cast<int>(2 * melBins),
                    static_cast<int>(fftSize), 1.0, s.frames.data(), static_cast<int>(fftSize), basis.data(),
                    static_cast<int>(2 * melBins), 0.0, s.spectrum.data(), static_cast<int>(2 * melBins));
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t k = 0; k < melBins; ++k) {
                const double re = s.spectrum[f * 2 * melBins + 2 * k];
                const double im = s.spectrum[f * 2 * melBins + 2 * k + 1];
                s.power[f * melBins + k] = re * re + im * im;
            }
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(mels),
                    static_cast<int>(melBins), 1.0, s.power.data(), static_cast<int>(melBins), filterBank.data(),
                    static_cast<int>(melBins), 0.0, s.mel.data(), static_cast<int>(mels));
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t m = 0; m < mels; ++m) {
                const auto value = static_cast<float>(std::log10(std::max(s.mel[f * mels + m], 1e-10)));
                out.values[m * out.frames + first + f] = value;
                s.peak = std::max(s.peak, value);
            }
    });
    if (stop.stop_requested()) return out;
    float peak = -std::numeric_limits<float>::infinity();
    for (const auto& s : scratch) peak = std::max(peak, s.peak);
    const double floor = static_cast<double>(peak) - 8.0;
    pool.parallelFor(out.values.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            out.values[i] = static_cast<float>((std::max(static_cast<double>(out.values[i]), floor) + 4.0) / 4.0);
    });
    return out;
}

}  // namespace WhisperMel

}  // namespace quorlane
