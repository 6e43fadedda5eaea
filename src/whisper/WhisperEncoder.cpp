#include "whisper/WhisperEncoder.hpp"

#include <algorithm>
#include <functional>

#include "whisper/WhisperMath.hpp"

namespace quorlane::WhisperEncoder {

namespace {

// A kernel-3 convolution with padding 1 as one product: each output frame's inputs in a row,
// ordered [channel][tap] like the weights. `input` is [channels][frames] when `channelMajor`,
// else [frames][channels].
std::vector<float> encoderConvolution(const float* input, std::size_t inFrames, std::size_t channels, bool channelMajor,
                                      std::size_t stride, const std::vector<float>& weight,
                                      const std::vector<float>& bias, std::size_t outChannels,
                                      ComputePool& pool) {
    const std::size_t outFrames = (inFrames + stride - 1) / stride;
    std::vector<float> columns(outFrames * channels * 3, 0.0f);
    pool.parallelFor(outFrames, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            float* row = columns.data() + t * channels * 3;
            for (std::size_t tap = 0; tap < 3; ++tap) {
                const auto source = static_cast<std::ptrdiff_t>(t * stride + tap) - 1;
                if (source < 0 || source >= static_cast<std::ptrdiff_t>(inFrames)) continue;
                const auto s = static_cast<std::size_t>(source);
                for (std::size_t c = 0; c < channels; ++c)
                    row[c * 3 + tap] = channelMajor ? input[c * inFrames + s] : input[s * channels + c];
            }
        }
    });
    std::vector<float> out(outFrames * outChannels);
    WhisperMath::multiplyTransposed(columns.data(), outFrames, channels * 3, weight.data(), outChannels, out.data(), pool);
    pool.parallelFor(outFrames, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t)
            for (std::size_t o = 0; o < outChannels; ++o) out[t * outChannels + o] += bias[o];
    });
    WhisperMath::gelu(out.data(), out.size(), pool);
    return out;
}

}  // namespace

std::optional<std::vector<float>> encode(const WhisperModel& model, std::span<const float> melWindow,
                                         ComputePool& pool, std::stop_token stop,
                                         const std::function<void()>& onStep) {
    const auto stopped = [&] {
        if (onStep) onStep();
        return stop.stop_requested();
    };
    const auto& d = model.dimensions;
    const auto state = static_cast<std::size_t>(d.audioState);
    const auto frames = melWindow.size() / static_cast<std::size_t>(d.melCount);
    const auto first = encoderConvolution(melWindow.data(), frames, static_cast<std::size_t>(d.melCount), true, 1,
                                          model.conv1Weight, model.conv1Bias, state, pool);
    if (stopped()) return std::nullopt;
    auto x = encoderConvolution(first.data(), frames, state, false, 2, model.conv2Weight, model.conv2Bias, state, pool);
    const std::size_t rows = std::min(x.size() / state, static_cast<std::size_t>(d.audioContext));
    x.resize(rows * state);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += model.encoderPositions[i];
    if (stopped()) return std::nullopt;

    std::vector<float> normed(x.size()), q(x.size()), k(x.size()), v(x.size()), mixed(x.size()), projected(x.size());
    std::vector<float> hidden(rows * 4 * state);
    std::vector<float> scratch, widened;
    for (const auto& block : model.encoderBlocks) {
        WhisperMath::layerNorm(x.data(), rows, state, block.attentionNorm, normed.data(), pool);
        WhisperMath::linear(normed.data(), rows, block.attention.query, q.data(), pool, &widened);
        if (stopped()) return std::nullopt;
        WhisperMath::linear(normed.data(), rows, block.attention.key, k.data(), pool, &widened);
        if (stopped()) return std::nullopt;
        WhisperMath::linear(normed.data(), rows, block.attention.value, v.data(), pool, &widened);
        if (stopped()) return std::nullopt;
        WhisperMath::attention(q.data(), rows, k.data(), v.data(), rows, state, d.audioHeads, std::nullopt, mixed.data(),
                               pool, scratch);
        if (stopped()) return std::nullopt;
        WhisperMath::linear(mixed.data(), rows, block.attention.out, projected.data(), pool, &widened);
        if (stopped()) return std::nullopt;
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];

        WhisperMath::layerNorm(x.data(), rows, state, block.mlpNorm, normed.data(), pool);
        WhisperMath::linear(normed.data(), rows, block.mlpUp, hidden.data(), pool, &widened);
        WhisperMath::gelu(hidden.data(), hidden.size(), pool);
        if (stopped()) return std::nullopt;
        WhisperMath::linear(hidden.data(), rows, block.mlpDown, projected.data(), pool, &widened);
        if (stopped()) return std::nullopt;
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];
    }
    WhisperMath::layerNorm(x.data(), rows, state, model.encoderNorm, normed.data(), pool);
    return normed;
}

}  // namespace quorlane::WhisperEncoder
