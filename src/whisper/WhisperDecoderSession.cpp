/*
 * Runs the text decoder over one window of encoded audio and caches what earlier tokens already
 * cost. listen turns the audio features into per-head cross-attention matrices for each block and
 * sets the position count back to zero. feed then sends new tokens through the blocks and turns
 * the result into logits. length_ ties the calls together: it says where the next token goes and
 * how much of the self-attention cache is valid, so listen has to finish before the first feed.
 */
#include "whisper/WhisperDecoderSession.hpp"

#include <algorithm>

#include "whisper/WhisperMath.hpp"

namespace quorlane {

// Each block's cache gets room for the full text context at once, so feed can write at any
// position below it without growing a buffer.
WhisperDecoderSession::WhisperDecoderSession(const WhisperModel& model, ComputePool& pool) : model_(model), pool_(pool) {
    const auto cache = static_cast<std::size_t>(model.dimensions.textContext) * static_cast<std::size_t>(model.dimensions.textState);
    for (std::size_t b = 0; b < model.decoderBlocks.size(); ++b) {
        selfKeys_.emplace_back(cache);
        selfValues_.emplace_back(cache);
    }
}

WhisperDecoderSession::WhisperDecoderSession(const WhisperModel& model, std::span<const float> audioFeatures,
                                             ComputePool& pool, std::stop_token stop)
    : WhisperDecoderSession(model, pool) {
    // A stop during this call still leaves a constructed session, one that has to listen again
    // before it is fed.
    listen(audioFeatures, std::move(stop));
}

void WhisperDecoderSession::listen(std::span<const float> audioFeatures, std::stop_token stop) {
    // The old self-attention entries stay in memory; with the length at zero they are overwritten
    // before anything reads them.
    length_ = 0;
    const auto state = static_cast<std::size_t>(model_.dimensions.textState);
    audioRows_ = audioFeatures.size() / state;
    const auto heads = static_cast<std::size_t>(model_.dimensions.textHeads);
    const std::size_t headSize = state / heads;
    auto &keys = audioKeys_, &values = audioValues_, &slice = slice_;
    keys.resize(audioRows_ * state);
    values.resize(audioRows_ * state);
    const std::size_t sliceSize = audioRows_ * headSize;
    // One slice for each pool thread: heads worked on at the same time copy into different parts,
    // picked by slot.
    slice.resize(pool_.threadCount() * sliceSize);
    crossKeys_.resize(model_.decoderBlocks.size(), std::vector<WhisperHalfMatrix>(heads));
    crossValues_.resize(model_.decoderBlocks.size(), std::vector<WhisperHalfMatrix>(heads));
    for (std::size_t b = 0; b < model_.decoderBlocks.size(); ++b) {
        const auto& block = model_.decoderBlocks[b];
        // Returning here leaves this block and the later ones with empty matrices or those of an
        // earlier window, so the session is not usable after a stop.
        if (stop.stop_requested()) return;
        WhisperMath::linear(audioFeatures.data(), audioRows_, block.cross.key, keys.data(), pool_, &widened_);
        if (stop.stop_requested()) return;
        WhisperMath::linear(audioFeatures.data(), audioRows_, block.cross.value, values.data(), pool_, &widened_);
        // Cuts the columns into heads. With a state of 8 and 2 heads, headSize is 4, and head 1 of
        // row 3 starts at 3 * 8 + 4 = 28.
        pool_.forEachPiece(heads, [&](std::size_t h, std::size_t slot) {
            float* part = slice.data() + slot * sliceSize;
            for (std::size_t r = 0; r < audioRows_; ++r)
                std::copy_n(keys.data() + r * state + h * headSize, headSize, part + r * headSize);
            crossKeys_[b][h].assign(part, audioRows_, headSize);
            // Values are stored turned round: entry i of row r lands at i * audioRows_ + r, so one
            // entry's values over all audio rows lie side by side.
            for (std::size_t r = 0; r < audioRows_; ++r)
                for (std::size_t i = 0; i < headSize; ++i) part[i * audioRows_ + r] = values[r * state + h * headSize + i];
            crossValues_[b][h].assign(part, headSize, audioRows_);
        });
    }
}

std::span<const float> WhisperDecoderSession::feed(std::span<const int> tokens) {
    if (onFeed_) onFeed_();
    const auto& d = model_.dimensions;
    const auto state = static_cast<std::size_t>(d.textState);
    const std::size_t rows = tokens.size();
    const std::size_t offset = length_;
    auto& x = x_;
    x.resize(rows * state);
    // Positions count from the start of the window, not of this call: after a prompt of 4 tokens,
    // the next single token takes position row 4.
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
        // The new keys and values go straight into the cache behind the earlier ones. With 4
        // positions cached and 1 token fed, they fill row 4, and the attention below reads 5 rows,
        // so this step has to come first.
        WhisperMath::linearTogether(rows,
                                    {{normed.data(), &block.attention.query, q.data()},
                                     {normed.data(), &block.attention.key, keys + offset * state},
                                     {normed.data(), &block.attention.value, values + offset * state}},
                                    pool_);
        WhisperMath::attention(q.data(), rows, keys, values, offset + rows, state, d.textHeads, offset, mixed.data(),
                               pool_, scratch_);
        WhisperMath::linearTogether(rows, {{mixed.data(), &block.attention.out, projected.data()}}, pool_);
        // Each sublayer's output is added to its input, so x carries the running sum through the
        // blocks.
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];

        WhisperMath::layerNorm(x.data(), rows, state, block.crossNorm, normed.data(), pool_);
        WhisperMath::linearTogether(rows, {{normed.data(), &block.cross.query, q.data()}}, pool_);
        // Cross-attention needs no offset: each token row looks at the same audio matrices,
        // independent of the other rows.
        for (std::size_t r = 0; r < rows; ++r)
            WhisperMath::headAttentionRow(q.data() + r * state, crossKeys_[b], crossValues_[b], mixed.data() + r * state,
                                          pool_, scratch_);
        WhisperMath::linearTogether(rows, {{mixed.data(), &block.cross.out, projected.data()}}, pool_);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];

        WhisperMath::layerNorm(x.data(), rows, state, block.mlpNorm, normed.data(), pool_);
        WhisperMath::linearTogether(rows, {{normed.data(), &block.mlpUp, hidden.data(), true}}, pool_);
        WhisperMath::linearTogether(rows, {{hidden.data(), &block.mlpDown, projected.data()}}, pool_);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += projected[i];
    }
    // Moved on once all blocks have stored their rows; each block above worked from the same
    // offset.
    length_ = offset + rows;

    WhisperMath::layerNorm(x.data(), rows, state, model_.decoderNorm, normed.data(), pool_);
    const auto vocabulary = static_cast<std::size_t>(d.vocabularySize);
    auto& logits = logits_;
    // One row of logits for each fed token, so a caller can read the prediction after any prompt
    // token, not just the last.
    logits.resize(rows * vocabulary);
    // The embedding table that read the tokens in also scores them on the way out, in whichever
    // precision the model holds it.
    if (!model_.tokenEmbeddingHalf.empty())
        model_.tokenEmbeddingHalf.multiplyTransposed(normed.data(), rows, logits.data(), pool_);
    else
        WhisperMath::multiplyTransposed(normed.data(), rows, state, model_.tokenEmbedding.data(), vocabulary, logits.data(),
                                        pool_);
    return logits;
}

}  // namespace quorlane
