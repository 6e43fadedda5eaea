/*
 * Turns encoder frames into token ids by taking the best joint output again and again.
 * `predicted_` must match the tokens so far whenever logits are computed, so each token is
 * followed by a predictor step and a new projection. Both are carried between `decode` calls.
 */
#include "conformer/NemotronGreedyDecoder.hpp"

#include <algorithm>

namespace quorlane {

// `model_` is declared first, so the later initialisers can read it after the move.
NemotronGreedyDecoder::NemotronGreedyDecoder(std::shared_ptr<const NemotronModel> model, ComputePool& pool)
    : model_(std::move(model)),
      pool_(pool),
      predictor_(model_->weights().transducer(), model_->hyper()),
      vocabulary_(model_->hyper().vocabulary) {
    reset();
}

void NemotronGreedyDecoder::reset() {
    tokens_.clear();
    state_ = predictor_.initialState();
    // Stepping the blank from the initial state gives the first frame a prediction before there is
    // any token.
    predictor_.step(model_->hyper().blankId, state_, &pool_);
    predicted_ = predictor_.projectPredictor(state_.output, &pool_);
}

void NemotronGreedyDecoder::warmUp() { predictor_.keepTokenGates(&pool_); }

bool NemotronGreedyDecoder::decode(std::span<const float> frames) {
    const auto& h = model_->hyper();
    const auto d = static_cast<std::size_t>(h.dModel);
    const std::size_t count = frames.size() / d;
    if (count == 0) return false;
    auto& encoded = encoded_;
    predictor_.projectEncoder(frames.data(), count, &pool_, encoded, frames_);
    const std::size_t joint = encoded.size() / count;
    auto& logits = logits_;
    logits.resize(static_cast<std::size_t>(predictor_.outputs()));
    const std::size_t before = tokens_.size();
    for (std::size_t t = 0; t < count; ++t) {
        // Blank moves on to the next frame and leaves the predictor as it was; the limit ends a
        // frame that never yields blank.
        for (int emitted = 0; emitted < h.maxSymbolsPerStep; ++emitted) {
            predictor_.logits(encoded.data() + t * joint, predicted_, logits.data(), &pool_);
            const auto best = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
            if (best == h.blankId) break;
            tokens_.push_back(best);
            predictor_.step(best, state_, &pool_);
            predicted_ = predictor_.projectPredictor(state_.output, &pool_);
        }
    }
    return tokens_.size() != before;
}

}  // namespace quorlane
