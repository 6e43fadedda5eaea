#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/ComputePool.hpp"
#include "conformer/ConformerVocabulary.hpp"
#include "conformer/NemotronModel.hpp"
#include "conformer/TransducerPredictor.hpp"

namespace quorlane {

// Greedy RNN-T decoding of a Nemotron model, frame by frame as encoder frames arrive: per frame,
// up to `maxSymbolsPerStep` tokens while the joint's best is not blank, the LSTM prediction
// network stepped after each. The LSTM state, the prediction and the tokens carry over from one
// chunk to the next; only `reset` starts a new utterance.
class NemotronGreedyDecoder {
public:
    NemotronGreedyDecoder(std::shared_ptr<const NemotronModel> model, ComputePool& pool);

    // Decodes encoder frames ([frame][d_model]); answers whether a token was added.
    bool decode(std::span<const float> frames);
    void reset();
    // Makes the prediction network's kept products of every token up front (a preparation step).
    void warmUp();

    const std::vector<int>& tokens() const { return tokens_; }
    std::string text() const { return vocabulary_.text(tokens_); }

private:
    std::shared_ptr<const NemotronModel> model_;
    ComputePool& pool_;
    TransducerPredictor predictor_;
    ConformerVocabulary vocabulary_;
    TransducerPredictorState state_;
    std::vector<float> predicted_;  // joint.pred of the prediction network's output, with its bias
    std::vector<int> tokens_;
    std::vector<float> encoded_, logits_;  // kept from chunk to chunk
    Q8Activations frames_;
};

}  // namespace quorlane
