#pragma once

#include <vector>

#include "conformer/Q8Matrix.hpp"

namespace quorlane {

class ComputePool;
struct ConformerHyperParameters;
struct TransducerWeights;

// The LSTM prediction network's running state: (h, c) per layer and the top layer's output for
// the last token fed (the blank at the start, whose embedding row is zero).
struct TransducerPredictorState {
    std::vector<std::vector<float>> hidden, cell;
    std::vector<float> output;
};

// The prediction network and the joint of a transducer head. The encoder side of the joint is
// projected once per frame; each step adds the predictor side, ReLU, and the output layer.
class TransducerPredictor {
public:
    TransducerPredictor(const TransducerWeights& weights, const ConformerHyperParameters& hyper);

    TransducerPredictorState initialState() const;
    // Makes the kept first-layer products of the tokens up to the bound all at once, in a few
    // products of many rows, so no clip pays for them a token at a time (a preparation step).
    void keepTokenGates(ComputePool* pool) const;
    // Feeds one token (the blank id feeds a zero vector) and updates the state.
    void step(int token, TransducerPredictorState& state, ComputePool* pool) const;

    // joint.enc over every encoder frame: frames x jointDim.
    std::vector<float> projectEncoder(const float* encoder, std::size_t frames, ComputePool* pool) const;
    // The same into `out` (resized), the frames quantised into `activations`: the caller's
    // buffers, reused.
    void projectEncoder(const float* encoder, std::size_t frames, ComputePool* pool, std::vector<float>& out,
                        Q8Activations& activations) const;
    // joint.pred of a predictor output: jointDim values.
    std::vector<float> projectPredictor(const std::vector<float>& output, ComputePool* pool) const;
    // The joint's logits (vocab, then the duration logits of a TDT head) for one frame and one
    // projected predictor output.
    void logits(const float* encoderProjection, const std::vector<float>& predictorProjection, float* out,
                ComputePool* pool) const;
    int outputs() const;

private:
    const TransducerWeights& weights_;
    int hiddenSize_;
    int jointSize_;
    int blank_;
    int outputs_;
    // Buffers kept from call to call: one caller at a time.
    mutable Q8Activations scratch_;
    mutable std::vector<float> input_, gates_, recurrent_, hidden_;
    // The first layer's input product (bias included) of each token fed so far, up to a bound: a
    // token's embedding row never changes, so a step multiplies one matrix fewer. Null past the bound.
    const float* tokenGates(int token, ComputePool* pool) const;
    mutable std::vector<std::vector<float>> tokenGates_;
    mutable std::size_t tokenGatesKept_ = 0;
};

}  // namespace quorlane
