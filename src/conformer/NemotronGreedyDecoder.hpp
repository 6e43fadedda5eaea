#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/ComputePool.hpp"
#include "conformer/NemotronModel.hpp"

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

    const std::vector<int>& tokens() const { return tokens_; }
    std::string text() const;

    // The text of token ids: pieces joined, "▁" as a space, no leading space; pieces shaped <…>
    // are control pieces and are skipped, <0xNN> pieces are raw bytes.
    static std::string detokenize(const std::vector<std::string>& vocabulary, std::span<const int> tokens);

private:
    void step(const float* input);

    std::shared_ptr<const NemotronModel> model_;
    ComputePool& pool_;
    std::vector<std::vector<float>> hidden_, cell_;
    std::vector<float> predicted_;  // joint.pred of the prediction network's output, with its bias
    std::vector<int> tokens_;
};

}  // namespace quorlane
