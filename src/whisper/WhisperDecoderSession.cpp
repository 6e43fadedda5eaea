#include "whisper/WhisperDecoderSession.hpp"

#include <algorithm>

#include "whisper/WhisperMath.hpp"

namespace quorlane {

WhisperDecoderSession::WhisperDecoderSession(const WhisperModel& model, std::span<const float> audioFeatures,
                                             ComputePool& pool, std::stop_token stop)
    : model_(model), pool_(pool) {
    const auto state = static_cast<std::size_t>(model.dimensions.textState);
    const auto context = static_cast<std::size_t>(model.dimensions.textContext);
    audioRows_ = audioFeatures.size() / state;
    const auto heads = static_cast<std::size_t>(model.dimensions.textHeads);
    const std::size_t headSize = state / heads;
    std::vector<float> keys(audioRows_ * state), values(audioRows_ * state), slice(audioRows_ * headSize), widened;
    for (const auto& block : model.decoderBlocks) {
        if (stop.stop_requested()) return;
        WhisperMath::linear(audioFeatures.data(), audioRows_, block.cross.key, keys.data(), pool, &widened);
        if (stop.stop_requested()) return;
        WhisperMath::linear(audioFeatures.data(), audioRows_, block.cross.value, values.data(), pool, &widened);
        auto& blockKeys = crossKeys_.emplace_back();
        auto& blockValues = crossValues_.emplace_back();
        for (std::size_t h = 0; h < heads; ++h) {
            for (std::size_t r = 0; r < audioRows_; ++r)
                std::copy_n(keys.data() + r * state + h * headSize, headSize, slice.data() + r * headSize);
            blockKeys.push_back(WhisperHalfMatrix::from(slice, audioRows_, headSize));
            for (std::size_t r = 0; r < audioRows_; ++r)
                for (std::size_t i = 0; i < headSize; ++i) slice[i * audioRows_ + r] = values[r * state + h * headSize + i];
            blockValues.push_back(WhisperHalfMatrix::from(slice, headSize, audioRows_));
        }
        selfKeys_.emplace_back(context * state);
        selfValues_.emplace_back(context * state);
    }
}

std::vector<float> WhisperDecoderSession::feed(std::span<const int> tokens) {
    if (onFeed_) onFeed_();
    const auto& d = model_.dimensions;
    const auto state = static_cast<std::size_t>(d.textState);
    const std::size_t rows = tokens.size();
    const std::size_t offset = length_;
    auto& x = x_;
    x.resize(rows * state);
    for (std::size_t r = 0; r < rows; ++r) {
        const auto token = static_cast<std::size_t>(tokens[r]);
        const float* position = model_.decoderPositions.data() + (offset + r) * state;
        for (std::size_t i = 0; i < state; ++i)
            x[r * state + i] = (model_.tokenEmbeddingHalf.empty() ? model_.tokenEmbedding[token * state + i]
                                                                  : model_.tokenEmbeddingHalf.at(token, i)) +
                               position[i];
    }

    auto &normed = normed_, &q = q_, &mixed = mixed_, &projected = projected_, &hidden = hidden_;
    for (auto* buffer : {&normed, &q, &mixed, &projected}) buffer->resize(x.size());
    hidden.resize(rows * 4 * state);
    for (std::size_t b = 0; b < model_.decoderBlocks.size(); ++b) {
        const auto& block = model_.decoderBlocks[b];
        float* keys = selfKeys_[b].data();
        float* values = selfValues_[b].data();

        WhisperMath::layerNorm(x.data(), rows, state, block.attentionNorm, normed.data(), pool_);
        WhisperMath::linear(normed.data(), rows, block.attention.query, q.data(), pool_);
        WhisperMath::linear(normed.data(), rows, block.attention.key, keys + offset * state, pool_);
        WhisperMath::linear(normed.data(), rows, block.attention.value, values + offset * state, pool_);
        WhisperMath::attention(q.data(), rows, keys, values, offset + rows, state, d.textHeads, offset, mixed.data(),
                               pool_, scratch_);
        WhisperMath::linear(mixed.data(), rows, block.attention.out, projected.data(), pool_);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];

        WhisperMath::layerNorm(x.data(), rows, state, block.crossNorm, normed.data(), pool_);
        WhisperMath::linear(normed.data(), rows, block.cross.query, q.data(), pool_);
        for (std::size_t r = 0; r < rows; ++r)
            WhisperMath::headAttentionRow(q.data() + r * state, crossKeys_[b], crossValues_[b], mixed.data() + r * state,
                                          pool_, scratch_);
        WhisperMath::linear(mixed.data(), rows, block.cross.out, projected.data(), pool_);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];

        WhisperMath::layerNorm(x.data(), rows, state, block.mlpNorm, normed.data(), pool_);
        WhisperMath::linear(normed.data(), rows, block.mlpUp, hidden.data(), pool_);
        WhisperMath::gelu(hidden.data(), hidden.size(), pool_);
        WhisperMath::linear(hidden.data(), rows, block.mlpDown, projected.data(), pool_);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];
    }
    length_ = offset + rows;

    WhisperMath::layerNorm(x.data(), rows, state, model_.decoderNorm, normed.data(), pool_);
    const auto vocabulary = static_cast<std::size_t>(d.vocabularySize);
    std::vector<float> logits(rows * vocabulary);
    if (!model_.tokenEmbeddingHalf.empty())
        model_.tokenEmbeddingHalf.multiplyTransposed(normed.data(), rows, logits.data(), pool_);
    else
        WhisperMath::multiplyTransposed(normed.data(), rows, state, model_.tokenEmbedding.data(), vocabulary, logits.data(),
                                        pool_);
    return logits;
}

}  // namespace quorlane
