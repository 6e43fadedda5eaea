#pragma once

#include <expected>
#include <stop_token>
#include <vector>

#include "conformer/Q8Matrix.hpp"
#include "conformer/TransducerPredictor.hpp"

namespace quorlane {

class ComputePool;
class TransducerPredictor;
struct ConformerHyperParameters;

// The tokens of one greedy decoding and the encoder frame each was emitted at.
struct TransducerTokens {
    std::vector<int> tokens;
    std::vector<int> frames;
};

// Greedy decoding of a token-and-duration transducer: at each frame the best token and the best
// duration; a blank of duration 0 moves one frame; an emitted token steps the prediction network;
// once `maxSymbolsPerStep` tokens came out at one frame with no move, the frame advances. One
// decoding at a time.
class TdtGreedyDecoder {
public:
    TdtGreedyDecoder(const TransducerPredictor& predictor, const ConformerHyperParameters& hyper);

    // `encoder` holds frames x dModel rows. Cancelled (empty error) when `stop` is requested.
    [[nodiscard]]
    std::expected<TransducerTokens, bool> decode(const float* encoder, std::size_t frames, ComputePool* pool,
                                                 std::stop_token stop) const;
    // Sizes the kept buffers for `frames` encoder frames (projecting them once).
    void reserve(const float* encoder, std::size_t frames, ComputePool* pool) const {
        predictor_.projectEncoder(encoder, frames, pool, projected_, frames_);
    }
    // Lets the kept buffers go (after a clip much longer than most).
    void release() const {
        projected_ = {};
        frames_ = {};
    }

private:
    const TransducerPredictor& predictor_;
    int vocab_;
    int blank_;
    int maxSymbols_;
    std::vector<int> durations_;
    // Kept from call to call: one decoding at a time.
    mutable std::vector<float> projected_, logits_;
    mutable Q8Activations frames_;
};

}  // namespace quorlane
