/*
 * Runs the LSTM prediction network over tokens and joins its output with encoder frames into
 * logits. A caller takes an initial state, steps it with a token, projects the state's output and
 * scores that against one projected encoder frame at a time. The state belongs to the caller, but
 * the working buffers and the kept token products are mutable members, so const calls that use
 * them must not overlap. The weights are held by reference and must outlive the object.
 */
#include "conformer/TransducerPredictor.hpp"

#include <algorithm>
#include <cmath>

#include "conformer/ConformerHyperParameters.hpp"
#include "conformer/ConformerWeights.hpp"

namespace quorlane {

namespace {

// For a very negative x the exponential becomes infinite and the result is 0, not NaN.
inline float predictorSigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Tokens whose first-layer product is kept (10 KB each at a hidden width of 640): a whole
// Nemotron vocabulary, the commonest part of a larger one.
constexpr std::size_t predictorTokenGatesKept = 1024;

}  // namespace

// The gate buffers hold four runs of the hidden width, one for each LSTM gate or candidate;
// `hidden_` has the joint's width and serves only the logits.
TransducerPredictor::TransducerPredictor(const TransducerWeights& weights, const ConformerHyperParameters& hyper)
    : weights_(weights),
      hiddenSize_(hyper.predHidden),
      jointSize_(hyper.jointDim),
      blank_(hyper.blankId),
      outputs_(hyper.jointOutputs()),
      input_(static_cast<std::size_t>(hiddenSize_)),
      gates_(4 * static_cast<std::size_t>(hiddenSize_)),
      recurrent_(4 * static_cast<std::size_t>(hiddenSize_)),
      hidden_(static_cast<std::size_t>(jointSize_)) {}

int TransducerPredictor::outputs() const { return outputs_; }

// Every layer starts at zero, and so does the output until a first step: the decoder feeds the
// blank before it projects anything.
TransducerPredictorState TransducerPredictor::initialState() const {
    TransducerPredictorState state;
    const auto h = static_cast<std::size_t>(hiddenSize_);
    state.hidden.assign(weights_.inputWeights.size(), std::vector<float>(h, 0.0f));
    state.cell = state.hidden;
    state.output.assign(h, 0.0f);
    return state;
}

const float* TransducerPredictor::tokenGates(int token, ComputePool* pool) const {
    const auto h = static_cast<std::size_t>(hiddenSize_);
    const auto t = static_cast<std::size_t>(token);
    // Grown before the reference below is taken, since a reallocation would leave it dangling.
    if (tokenGates_.size() <= t) tokenGates_.resize(t + 1);
    auto& gates = tokenGates_[t];
    // An empty entry means not kept. The bound counts products and not ids: token 5,000 is still
    // kept while fewer than 1,024 are, and kept ones are found even when the bound is reached.
    if (gates.empty() && tokenGatesKept_ < predictorTokenGatesKept) {
        gates.resize(4 * h);
        weights_.inputWeights[0].multiply(weights_.embedding.data() + t * h, 1, h, gates.data(), 4 * h,
                                          weights_.gateBiases[0].data(), scratch_, pool);
        ++tokenGatesKept_;
    }
    // Null tells the step to do the multiplication itself.
    return gates.empty() ? nullptr : gates.data();
}

// Covers the lowest ids: an embedding of 5,000 rows gives 1,024 tokens in 16 batches of 64. If
// these fill the bound, later ids are multiplied afresh at each step.
void TransducerPredictor::keepTokenGates(ComputePool* pool) const {
    const auto h = static_cast<std::size_t>(hiddenSize_);
    const auto tokens = std::min(weights_.embedding.size() / h, predictorTokenGatesKept);
    if (tokenGates_.size() < tokens) tokenGates_.resize(tokens);
    // Rows of embedding a product, so the products' own buffer stays small.
    constexpr std::size_t batch = 64;
    std::vector<float> products;
    for (std::size_t first = 0; first < tokens; first += batch) {
        const std::size_t count = std::min(batch, tokens - first);
        products.resize(count * 4 * h);
        weights_.inputWeights[0].multiply(weights_.embedding.data() + first * h, count, h, products.data(), 4 * h,
                                          weights_.gateBiases[0].data(), scratch_, pool);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t token = first + i;
            auto& gates = tokenGates_[token];
            // The blank is skipped because a step never looks it up. Products already made are
            // left alone, so a repeated call does not count them twice.
            if (static_cast<int>(token) == blank_ || !gates.empty() || tokenGatesKept_ >= predictorTokenGatesKept)
                continue;
            gates.assign(products.begin() + static_cast<std::ptrdiff_t>(i * 4 * h),
                         products.begin() + static_cast<std::ptrdiff_t>((i + 1) * 4 * h));
            ++tokenGatesKept_;
        }
    }
}

// Updates the state in place, layer by layer, each layer's new hidden values being the next one's
// input. A negative token is treated as the blank; both still advance the state.
void TransducerPredictor::step(int token, TransducerPredictorState& state, ComputePool* pool) const {
    const auto h = static_cast<std::size_t>(hiddenSize_);
    const bool fed = token != blank_ && token >= 0;
    auto& input = input_;
    auto& gates = gates_;
    auto& recurrent = recurrent_;
    if (fed) {
        const float* row = weights_.embedding.data() + static_cast<std::size_t>(token) * h;
        std::copy(row, row + h, input.begin());
    } else {
        std::ranges::fill(input, 0.0f);
    }
    for (std::size_t l = 0; l < weights_.inputWeights.size(); ++l) {
        // Only the first layer's input depends on the token alone; deeper layers take hidden
        // values that change with the history.
        const float* kept = l == 0 && fed ? tokenGates(token, pool) : nullptr;
        if (kept != nullptr) std::copy(kept, kept + 4 * h, gates.begin());
        else
            weights_.inputWeights[l].multiply(input.data(), 1, h, gates.data(), 4 * h, weights_.gateBiases[l].data(),
                                              scratch_, pool);
        // No bias here: the input product already contains it, and a second one would count it
        // twice. This must run before the loop below overwrites the old hidden values.
        weights_.hiddenWeights[l].multiply(state.hidden[l].data(), 1, h, recurrent.data(), 4 * h, nullptr, scratch_,
                                           pool);
        auto& hidden = state.hidden[l];
        auto& cell = state.cell[l];
        for (std::size_t j = 0; j < h; ++j) {
            // Each product holds input gate, forget gate, candidate and output gate in that order,
            // h values apiece; at h = 640 the candidate starts at 1,280.
            const float i = predictorSigmoid(gates[j] + recurrent[j]);
            const float f = predictorSigmoid(gates[h + j] + recurrent[h + j]);
            const float g = std::tanh(gates[2 * h + j] + recurrent[2 * h + j]);
            const float o = predictorSigmoid(gates[3 * h + j] + recurrent[3 * h + j]);
            // The new cell value must be stored first, as the hidden value is taken from it.
            cell[j] = f * cell[j] + i * g;
            hidden[j] = o * std::tanh(cell[j]);
        }
        input = hidden;
    }
    // Copied to the caller's state, because the next step reuses `input_`.
    state.output = input;
}

// Uses buffers of its own, so it leaves the shared scratch untouched.
std::vector<float> TransducerPredictor::projectEncoder(const float* encoder, std::size_t frames,
                                                       ComputePool* pool) const {
    std::vector<float> out;
    Q8Activations activations;
    projectEncoder(encoder, frames, pool, out, activations);
    return out;
}

void TransducerPredictor::projectEncoder(const float* encoder, std::size_t frames, ComputePool* pool,
                                         std::vector<float>& out, Q8Activations& activations) const {
    const auto j = static_cast<std::size_t>(jointSize_);
    // The size is exactly frames × joint width, which lets the decoder get the width back by
    // division.
    out.resize(frames * j);
    if (frames == 0) return;
    weights_.jointEncoder.multiply(encoder, frames, weights_.jointEncoder.columns, out.data(), j,
                                   weights_.jointEncoderBias.data(), activations, pool);
}

// Returns a vector of its own, since the decoder scores several frames against one projection
// while blanks come out.
std::vector<float> TransducerPredictor::projectPredictor(const std::vector<float>& output,
                                                         ComputePool* pool) const {
    const auto j = static_cast<std::size_t>(jointSize_);
    std::vector<float> out(j);
    weights_.jointPredictor.multiply(output.data(), 1, output.size(), out.data(), j, weights_.jointPredictorBias.data(),
                                     scratch_, pool);
    return out;
}

// Writes raw scores without a softmax, which the greedy choice of a maximum does not need. `out`
// must have room for `outputs_` values.
void TransducerPredictor::logits(const float* encoderProjection, const std::vector<float>& predictorProjection,
                                 float* out, ComputePool* pool) const {
    const auto j = static_cast<std::size_t>(jointSize_);
    auto& hidden = hidden_;
    // Sum and ReLU in one: 0.3 + −0.5 gives 0, while 0.3 + 0.5 stays 0.8.
    for (std::size_t i = 0; i < j; ++i) hidden[i] = std::max(0.0f, encoderProjection[i] + predictorProjection[i]);
    weights_.jointOutput.multiply(hidden.data(), 1, j, out, static_cast<std::size_t>(outputs_),
                                  weights_.jointOutputBias.data(), scratch_, pool);
}

}  // namespace quorlane
