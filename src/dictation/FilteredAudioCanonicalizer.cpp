/*
 * Resamples a stream of sample blocks by sliding a table of precomputed filter phases over
 * buffered input. The first accepted block configures the stream; later blocks are appended to
 * input_, and render() emits each output whose look-ahead has arrived. finish() pads and drains
 * the tail, then clears the state so the next block opens a new stream. Input already at the
 * output rate is copied straight through, with only the counters kept up.
 */
#include "dictation/FilteredAudioCanonicalizer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace quorlane {

namespace {

constexpr double minimumRate = 1000;
constexpr double maximumRate = 384000;
constexpr double sameRateTolerance = 0.5;

// Within 0.5 Hz either way, so 15999.5 to 16000.5 skips the filter; every branch must use this
// same test.
bool isOutputRate(double rate) { return std::fabs(rate - FilteredAudioCanonicalizer::outputRate) <= sameRateTolerance; }

// Eight independent sums let the compiler vectorise without reassociating a single float sum.
// `n` is always a multiple of 64 here.
float dot(const float* x, const float* k, std::size_t n) {
    float acc[8] = {};
    for (std::size_t i = 0; i < n; i += 8)
        for (std::size_t j = 0; j < 8; ++j) acc[j] += x[i + j] * k[i + j];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

}  // namespace

// Row p holds the taps for a read position p/256 of a sample past a whole index. At 48000 Hz with
// radius 32, fc is 0.9 / 3 = 0.3 and the table has 256 rows of 64 taps.
void FilteredAudioCanonicalizer::buildKernel(double inputRate, int radius, std::vector<float>& table) {
    table.clear();
    if (isOutputRate(inputRate) || radius <= 0) return;
    // The pass band ends at 90 % of the lower Nyquist frequency, relative to the input's.
    const double fc = 0.9 * std::min(outputRate / inputRate, 1.0);
    const int taps = 2 * radius;
    const double r = radius;
    const double pi = std::numbers::pi;
    table.resize(static_cast<std::size_t>(phaseCount) * static_cast<std::size_t>(taps));
    std::vector<double> phase(static_cast<std::size_t>(taps));
    for (int p = 0; p < phaseCount; ++p) {
        double sum = 0;
        for (int j = 0; j < taps; ++j) {
            // Distance from the read position to tap j, in input samples. For phase 0, tap r - 1
            // gives t = 0, which is why render() starts its span at g - radius_ + 1.
            const double t = j - r + 1.0 - static_cast<double>(p) / phaseCount;
            // At t = 0 the quotient would be 0/0; its limit is fc.
            const double lowPass = std::fabs(t) < 1e-12 ? fc : std::sin(pi * fc * t) / (pi * t);
            const double window = 0.42 + 0.5 * std::cos(pi * t / r) + 0.08 * std::cos(2.0 * pi * t / r);
            phase[static_cast<std::size_t>(j)] = window * lowPass;
            sum += phase[static_cast<std::size_t>(j)];
        }
        float* row = table.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(taps);
        // Dividing by the row's own sum keeps a constant signal at one level whichever phase is
        // picked.
        for (int j = 0; j < taps; ++j) row[j] = static_cast<float>(phase[static_cast<std::size_t>(j)] / sum);
    }
}

// Relies on finish() having zeroed the counters, since it does not reset them. The radius grows
// with the rate to keep the filter sharp: 44100 Hz gives 32, 96000 Hz gives 64.
void FilteredAudioCanonicalizer::configure(double inputRate, float firstSample) {
    rate_ = inputRate;
    radius_ = 32 * std::max(1, static_cast<int>(std::ceil(inputRate / 48000.0)));
    // Index of the first real sample, just after the history filled in below, so the first output
    // is centred on it.
    position_ = radius_;
    // A flat history rather than silence, so the stream does not start with a click.
    input_.assign(static_cast<std::size_t>(radius_), firstSample);
    buildKernel(inputRate, radius_, coefficients_);
}

void FilteredAudioCanonicalizer::render(bool finishing, std::vector<float>& out) {
    const double step = *rate_ / outputRate;
    // Total outputs the whole stream should have, used only when finishing: 1000 samples at 44100
    // Hz with step 2.75625 give 362.8, so 363.
    const std::int64_t target = finishing ? std::llround(static_cast<double>(received_) / step) : 0;
    const auto size = static_cast<std::int64_t>(input_.size());
    const std::size_t taps = 2 * static_cast<std::size_t>(radius_);
    auto g = static_cast<std::int64_t>(position_);
    // The last tap reads input_[g + radius_], so an output waits for that sample; at 48000 Hz the
    // first one needs 33 input samples. When finishing, target stops the padding from producing
    // extra outputs.
    while (g + radius_ < size && (!finishing || emitted_ < target)) {
        const int phase = std::min(static_cast<int>(std::floor((position_ - static_cast<double>(g)) * phaseCount)),
                                   phaseCount - 1);
        const float* x = input_.data() + (g - radius_ + 1);
        const float* k = coefficients_.data() + static_cast<std::size_t>(phase) * taps;
        out.push_back(dot(x, k, taps));
        position_ += step;
        g = static_cast<std::int64_t>(position_);
        ++emitted_;
    }
    // Keep `radius_` samples of history before the read position.
    const std::int64_t drop = std::clamp<std::int64_t>(g - radius_, 0, size);
    input_.erase(input_.begin(), input_.begin() + drop);
    // Shifted by the same whole number as the buffer, so the position still names the same sample
    // and keeps its fraction.
    position_ -= static_cast<double>(drop);
}

// All checks come before any state changes, and samples.front() below depends on the empty check.
bool FilteredAudioCanonicalizer::convert(std::span<const float> samples, double sampleRate, std::vector<float>& out) {
    if (!std::isfinite(sampleRate) || sampleRate < minimumRate || sampleRate > maximumRate) return false;
    if (samples.empty()) return false;
    if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); })) return false;

    if (!rate_) {
        configure(sampleRate, samples.front());
    } else if (std::fabs(*rate_ - sampleRate) > sameRateTolerance) {
        // The old stream's tail goes to out first, so one call may append audio from both rates,
        // in order.
        finish(out);
        configure(sampleRate, samples.front());
    }

    received_ += static_cast<std::int64_t>(samples.size());
    last_ = samples.back();

    if (isOutputRate(*rate_)) {
        out.insert(out.end(), samples.begin(), samples.end());
        emitted_ += static_cast<std::int64_t>(samples.size());
    } else {
        input_.insert(input_.end(), samples.begin(), samples.end());
        render(false, out);
    }
    return true;
}

void FilteredAudioCanonicalizer::finish(std::vector<float>& out) {
    if (!rate_) return;
    if (!isOutputRate(*rate_)) {
        // Pad with the last sample so the final outputs have their look-ahead.
        const auto pad = static_cast<std::size_t>(radius_) + static_cast<std::size_t>(std::ceil(*rate_ / outputRate)) + 1;
        // At 48000 Hz this is 32 + 3 + 1 = 36 copies; received_ is not raised, so padding does not
        // lengthen the output.
        input_.insert(input_.end(), pad, last_);
        render(true, out);
    }
    rate_.reset();
    input_.clear();
    coefficients_.clear();
    position_ = 0;
    received_ = 0;
    emitted_ = 0;
}

std::optional<CapturedAudioChunk> FilteredAudioCanonicalizer::convert(const CapturedAudioChunk& block) {
    std::vector<float> out;
    // The range test keeps a zero, NaN or tiny rate out of the division; 480 samples at 48000 Hz
    // reserve 160 + 64.
    if (block.sampleRate >= minimumRate && block.sampleRate <= maximumRate)
        out.reserve(static_cast<std::size_t>(static_cast<double>(block.samples.size()) * outputRate / block.sampleRate) +
                    64);
    if (!convert(block.samples, block.sampleRate, out) || out.empty()) return std::nullopt;
    return CapturedAudioChunk{std::move(out), outputRate};
}

std::optional<CapturedAudioChunk> FilteredAudioCanonicalizer::finish() {
    std::vector<float> out;
    finish(out);
    if (out.empty()) return std::nullopt;
    return CapturedAudioChunk{std::move(out), outputRate};
}

}  // namespace quorlane
