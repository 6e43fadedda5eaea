#include "whisper/WhisperMel.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>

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
                              ComputePool& pool) {
    const std::size_t mels = static_cast<std::size_t>(melCount);
    const std::size_t length = samples.size() + windowSamples;  // the clip and 30 s of silence
    WhisperMelSpectrogram out;
    out.melCount = melCount;
    out.frames = length / hop;  // the last centred frame is dropped
    out.contentFrames = samples.size() / hop;
    out.values.assign(mels * out.frames, 0.0f);

    const auto sampleAt = [&](std::ptrdiff_t padded) {
        // Centred frames: the signal is reflected at both ends by half a window.
        auto i = padded - static_cast<std::ptrdiff_t>(fftSize / 2);
        const auto last = static_cast<std::ptrdiff_t>(length) - 1;
        if (i < 0) i = -i;
        if (i > last) i = 2 * last - i;
        return static_cast<std::size_t>(i) < samples.size() ? static_cast<double>(samples[static_cast<std::size_t>(i)]) : 0.0;
    };

    std::vector<double> filterBank(filters.begin(), filters.end());
    const auto& basis = transformBasis();
    std::vector<double> frameBlock(melBlockFrames * fftSize);
    std::vector<double> spectrum(melBlockFrames * 2 * melBins);
    std::vector<double> power(melBlockFrames * melBins);
    std::vector<double> melBlock(melBlockFrames * mels);
    std::vector<double> logMel(mels * out.frames);

    for (std::size_t first = 0; first < out.frames; first += melBlockFrames) {
        const std::size_t count = std::min(melBlockFrames, out.frames - first);
        pool.parallelFor(count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t f = begin; f < end; ++f)
                for (std::size_t n = 0; n < fftSize; ++n)
                    frameBlock[f * fftSize + n] = sampleAt(static_cast<std::ptrdiff_t>((first + f) * hop + n));
        });
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(count), static_cast<int>(2 * melBins),
                    static_cast<int>(fftSize), 1.0, frameBlock.data(), static_cast<int>(fftSize), basis.data(),
                    static_cast<int>(2 * melBins), 0.0, spectrum.data(), static_cast<int>(2 * melBins));
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t k = 0; k < melBins; ++k) {
                const double re = spectrum[f * 2 * melBins + 2 * k];
                const double im = spectrum[f * 2 * melBins + 2 * k + 1];
                power[f * melBins + k] = re * re + im * im;
            }
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(mels),
                    static_cast<int>(melBins), 1.0, power.data(), static_cast<int>(melBins), filterBank.data(),
                    static_cast<int>(melBins), 0.0, melBlock.data(), static_cast<int>(mels));
        for (std::size_t f = 0; f < count; ++f)
            for (std::size_t m = 0; m < mels; ++m)
                logMel[m * out.frames + first + f] = std::log10(std::max(melBlock[f * mels + m], 1e-10));
    }
    const double peak = logMel.empty() ? 0.0 : *std::max_element(logMel.begin(), logMel.end());
    for (std::size_t i = 0; i < logMel.size(); ++i)
        out.values[i] = static_cast<float>((std::max(logMel[i], peak - 8.0) + 4.0) / 4.0);
    return out;
}

}  // namespace WhisperMel

}  // namespace quorlane
