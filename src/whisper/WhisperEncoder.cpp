/*
 * Turns a window of mel values into one feature row per output frame. Two convolutions, each laid
 * out as a single matrix product, bring the mel channels to the model's state width. Positions are
 * then added, and each block adds an attention result and a feed-forward result onto the running
 * rows in x. The steps run in sequence and hand results on through one set of buffers, so two
 * calls must not use the same Buffers at once. The pool's threads divide the work inside a step,
 * not between steps.
 */
#include "whisper/WhisperEncoder.hpp"

#include <algorithm>
#include <functional>

#include "whisper/WhisperMath.hpp"

namespace quorlane::WhisperEncoder {

namespace {

// A kernel-3 convolution with padding 1 as one product: each output frame's inputs in a row,
// ordered [channel][tap] like the weights. `input` is [channels][frames] when `channelMajor`,
// else [frames][channels]. `columns` and `out` are reused: every value of both is written.
void encoderConvolution(const float* input, std::size_t inFrames, std::size_t channels, bool channelMajor,
                        std::size_t stride, const std::vector<float>& weight, const std::vector<float>& bias,
                        std::size_t outChannels, ComputePool& pool, std::vector<float>& columns,
                        std::vector<float>& out) {
    // Rounded up: 3000 input frames give 3000 at stride 1 and 1500 at stride 2.
    const std::size_t outFrames = (inFrames + stride - 1) / stride;
    columns.resize(outFrames * channels * 3);
    pool.parallelFor(outFrames, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            float* row = columns.data() + t * channels * 3;
            for (std::size_t tap = 0; tap < 3; ++tap) {
                // Signed, as the first tap of frame 0 falls at -1. At stride 2, output frame 1
                // reads input frames 1, 2 and 3.
                const auto source = static_cast<std::ptrdiff_t>(t * stride + tap) - 1;
                if (source < 0 || source >= static_cast<std::ptrdiff_t>(inFrames)) {
                    // Zeros are written rather than skipped, since the reused buffer may still
                    // hold another convolution's values here.
                    for (std::size_t c = 0; c < channels; ++c) row[c * 3 + tap] = 0.0f;  // the padding
                    continue;
                }
                const auto s = static_cast<std::size_t>(source);
                for (std::size_t c = 0; c < channels; ++c)
                    row[c * 3 + tap] = channelMajor ? input[c * inFrames + s] : input[s * channels + c];
            }
        }
    });
    out.resize(outFrames * outChannels);
    WhisperMath::multiplyTransposed(columns.data(), outFrames, channels * 3, weight.data(), outChannels, out.data(), pool);
    // The product overwrites `out`, so the bias can only be added once it is done.
    pool.parallelFor(outFrames, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t)
            for (std::size_t o = 0; o < outChannels; ++o) out[t * outChannels + o] += bias[o];
    });
    WhisperMath::gelu(out.data(), out.size(), pool);
}

// x += addend, over the pool's threads (alone on one it would hold up six for a millisecond).
void encoderAdd(std::vector<float>& x, const float* addend, ComputePool& pool) {
    // 1500 × 512 values make 47 chunks, the last of 14,336; the min below stops it at the end of
    // x.
    constexpr std::size_t chunk = 16384;
    pool.parallelFor((x.size() + chunk - 1) / chunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * chunk; i < std::min(x.size(), end * chunk); ++i) x[i] += addend[i];
    });
}

}  // namespace

std::optional<std::vector<float>> encode(const WhisperModel& model, std::span<const float> melWindow,
                                         ComputePool& pool, std::stop_token stop,
                                         const std::function<void()>& onStep, Buffers* buffers) {
    const auto stopped = [&] {
        if (onStep) onStep();
        return stop.stop_requested();
    };
    Buffers own;
    Buffers& b = buffers != nullptr ? *buffers : own;
    const auto& d = model.dimensions;
    const auto state = static_cast<std::size_t>(d.audioState);
    // A window of 240,000 values at 80 mel channels is 3000 frames.
    const auto frames = melWindow.size() / static_cast<std::size_t>(d.melCount);
    encoderConvolution(melWindow.data(), frames, static_cast<std::size_t>(d.melCount), true, 1, model.conv1Weight,
                       model.conv1Bias, state, pool, b.columns, b.first);
    if (stopped()) return std::nullopt;
    auto& x = b.x;
    // `columns` is free again after the first convolution, but `first` is the input here, so the
    // result needs a buffer of its own.
    encoderConvolution(b.first.data(), frames, state, false, 2, model.conv2Weight, model.conv2Bias, state, pool, b.columns, x);
    // Frames past audioContext are dropped. x is stored frame by frame, so the shrinking resize
    // keeps the leading rows as they are; a shorter window gives fewer rows.
    const std::size_t rows = std::min(x.size() / state, static_cast<std::size_t>(d.audioContext));
    x.resize(rows * state);
    encoderAdd(x, model.encoderPositions.data(), pool);
    if (stopped()) return std::nullopt;

    for (auto* buffer : {&b.normed, &b.q, &b.k, &b.v, &b.mixed, &b.projected}) buffer->resize(x.size());
    b.hidden.resize(rows * 4 * state);
    for (const auto& block : model.encoderBlocks) {
        // Normalised into a separate buffer because x itself must survive for the addition at the
        // end of the step.
        WhisperMath::layerNorm(x.data(), rows, state, block.attentionNorm, b.normed.data(), pool);
        WhisperMath::linear(b.normed.data(), rows, block.attention.query, b.q.data(), pool, &b.widened);
        if (stopped()) return std::nullopt;
        WhisperMath::linear(b.normed.data(), rows, block.attention.key, b.k.data(), pool, &b.widened);
        if (stopped()) return std::nullopt;
        WhisperMath::linear(b.normed.data(), rows, block.attention.value, b.v.data(), pool, &b.widened);
        if (stopped()) return std::nullopt;
        // Queries, keys and values come from the same rows, and without a causal offset a frame
        // attends to later frames as well as earlier ones.
        WhisperMath::attention(b.q.data(), rows, b.k.data(), b.v.data(), rows, state, d.audioHeads, std::nullopt,
                               b.mixed.data(), pool, b.scratch);
        if (stopped()) return std::nullopt;
        WhisperMath::linear(b.mixed.data(), rows, block.attention.out, b.projected.data(), pool, &b.widened);
        if (stopped()) return std::nullopt;
        encoderAdd(x, b.projected.data(), pool);

        // Reads x after the attention result was added, so this half of the block must follow the
        // other.
        WhisperMath::layerNorm(x.data(), rows, state, block.mlpNorm, b.normed.data(), pool);
        WhisperMath::linear(b.normed.data(), rows, block.mlpUp, b.hidden.data(), pool, &b.widened);
        WhisperMath::gelu(b.hidden.data(), b.hidden.size(), pool);
        if (stopped()) return std::nullopt;
        WhisperMath::linear(b.hidden.data(), rows, block.mlpDown, b.projected.data(), pool, &b.widened);
        if (stopped()) return std::nullopt;
        encoderAdd(x, b.projected.data(), pool);
    }
    // A fresh vector, so the caller owns the result and the next window cannot overwrite it
    // through the buffers.
    std::vector<float> features(x.size());
    WhisperMath::layerNorm(x.data(), rows, state, model.encoderNorm, features.data(), pool);
    return features;
}

}  // namespace quorlane::WhisperEncoder
