/*
 * Encodes mel frames chunk by chunk, carrying attention and convolution context in one cache per
 * layer. `push` buffers the input and calls `encodeChunk` for each full chunk, and `flush` does so
 * for the remainder. Mel positions count from the start of the utterance, while `melStart_` says
 * where the trimmed buffer begins. `emitted_` and `cached_` count subsampled frames.
 */
#include "conformer/NemotronStreamingEncoder.hpp"

#include <algorithm>
#include <cassert>

namespace quorlane {

namespace {

constexpr std::size_t nemotronMelHistory = 9;  // mel frames before a chunk that its first output reaches

}  // namespace

bool NemotronStreamingEncoder::isTrainedRightContext(int rightContext) {
    return rightContext == 13 || rightContext == 6 || rightContext == 1 || rightContext == 0;
}

NemotronStreamingEncoder::NemotronStreamingEncoder(std::shared_ptr<const NemotronModel> model, int rightContext,
                                                   ComputePool& pool)
    : model_(std::move(model)),
      right_(rightContext),
      pool_(pool),
      d_(static_cast<std::size_t>(model_->hyper().dModel)),
      left_(static_cast<std::size_t>(model_->hyper().trainLeftContext)),
      maxFrames_(static_cast<std::size_t>(rightContext) + 1) {
    const auto& weights = model_->weights();
    // The caches are built for this left context and chunk size, so another right context needs
    // another encoder.
    for (const auto& layer : weights.layers())
        caches_.push_back(ConformerBlocks::streamingCache(layer, weights.hyper(), weights.positionTable(), left_,
                                                          maxFrames_, scratch_, &pool_));
    reset();
}

void NemotronStreamingEncoder::reset() {
    mel_.clear();
    melStart_ = melTotal_ = melEncoded_ = emitted_ = cached_ = 0;
    for (auto& cache : caches_) {
        std::ranges::fill(cache.keys, 0.0f);
        std::ranges::fill(cache.values, 0.0f);
        std::ranges::fill(cache.convolution, 0.0f);
    }
}

std::vector<float> NemotronStreamingEncoder::push(std::span<const float> mel) {
    mel_.insert(mel_.end(), mel.begin(), mel.end());
    melTotal_ += mel.size() / static_cast<std::size_t>(model_->hyper().features);
    std::vector<float> out;
    for (;;) {
        // The first chunk needs fewer mel frames: with `right_` 6 the chunks end at 49, 105, 161.
        // One push may complete several.
        const std::size_t needed = melEncoded_ == 0 ? 1 + 8 * static_cast<std::size_t>(right_) : melEncoded_ + 8 * maxFrames_;
        if (melTotal_ < needed) break;
        const auto& frames = encodeChunk(needed);
        out.insert(out.end(), frames.begin(), frames.end());
    }
    return out;
}

std::vector<float> NemotronStreamingEncoder::flush() {
    // `push` leaves less than a full chunk, so the rest fits the caches' `maxFrames_`. With
    // nothing left the result is empty.
    if (melTotal_ <= melEncoded_) return {};
    return encodeChunk(melTotal_);
}

std::vector<float> NemotronStreamingEncoder::subsample(std::span<const float> mel, std::size_t frames) {
    return ConformerBlocks::subsample(model_->weights(), mel.data(), static_cast<int>(frames), scratch_, &pool_);
}

// Encodes the mel frames from `melEncoded_` up to `end`. The result refers to `subsampled_`, which
// the next call overwrites, so callers copy it first.
const std::vector<float>& NemotronStreamingEncoder::encodeChunk(std::size_t end) {
    const auto& weights = model_->weights();
    const auto& hyper = weights.hyper();
    const auto features = static_cast<std::size_t>(hyper.features);
    const std::size_t start = melEncoded_;
    const std::size_t from = start >= nemotronMelHistory ? start - nemotronMelHistory : 0;
    // Holds because the trim at the end of the previous call kept this same history.
    assert(from >= melStart_);
    auto& x = subsampled_;
    ConformerBlocks::subsample(weights, mel_.data() + (from - melStart_) * features, static_cast<int>(end - from),
                               scratch_, &pool_, x);
    // With a full history the first 2 outputs repeat frames already given out; near the start
    // the chunk is subsampled from frame 0 and only its new frames are kept.
    const std::size_t produced = x.size() / d_;
    const std::size_t frames =
        std::min(static_cast<std::size_t>(hyper.subsampledLength(static_cast<int>(end))) - emitted_, produced);
    // New frames are the last ones, so the repeats go from the front. If the length for `end` is
    // 14 and 7 were emitted, the last 7 stay.
    x.erase(x.begin(), x.end() - static_cast<std::ptrdiff_t>(frames * d_));

    // Keys sit at frames emitted - left … emitted + frames - 1, queries from emitted on; the
    // left context is whole chunks, so chunk boundaries fall alike in both numberings.
    ConformerAttentionWindow window;
    window.queryOffset = static_cast<int>(left_);
    window.chunkFrames = static_cast<int>(maxFrames_);
    window.leftChunks = static_cast<int>(left_ / maxFrames_);
    // Cache slots not yet filled in this utterance lie before this key. With `left_` 56 and 14
    // frames cached it is 42; for the first chunk it is 56.
    window.firstValidKey = static_cast<int>(left_ - cached_);
    for (std::size_t l = 0; l < weights.layers().size(); ++l)
        ConformerBlocks::layer(weights.layers()[l], hyper, weights.positionTable(), x.data(), frames, &caches_[l], window,
                               scratch_, &pool_);

    // Counted only after the layers have run, since the window describes the caches as they were
    // before this chunk. It stops at `left_`, when every slot is filled.
    cached_ = std::min(left_, cached_ + frames);
    emitted_ += frames;
    melEncoded_ = end;
    // Keeps the 9 mel frames the next chunk looks back on: after `end` 105 the buffer starts at
    // 96.
    const std::size_t keepFrom = end >= nemotronMelHistory ? end - nemotronMelHistory : 0;
    if (keepFrom > melStart_) {
        mel_.erase(mel_.begin(), mel_.begin() + static_cast<std::ptrdiff_t>((keepFrom - melStart_) * features));
        melStart_ = keepFrom;
    }
    return x;
}

}  // namespace quorlane
