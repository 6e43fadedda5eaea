#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "conformer/GgufFile.hpp"

namespace quorlane {

// A Q8_0 weight matrix inside the mapped file: `rows` output features of `columns` inputs, each
// row `columns / 32` blocks of a half-precision scale and 32 signed bytes.
struct NemotronQ8Matrix {
    const std::byte* blocks = nullptr;
    std::size_t rows = 0;
    std::size_t columns = 0;
};

struct NemotronHyperParameters {
    int dModel = 0;
    int layers = 0;
    int heads = 0;
    int feedForward = 0;
    int convKernel = 0;
    int subsamplingChannels = 0;
    int features = 0;
    int subsampledWidth = 0;  // frequency bins after the three causal stride-2 stages
    int positionalRows = 0;   // rows of the sinusoidal table, centre = relative position 0
    int leftContext = 0;      // encoder frames of attention history
    bool xscaling = false;

    int sampleRate = 0;
    int window = 0;  // samples
    int hop = 0;     // samples
    int fftSize = 0;
    float preemphasis = 0;

    int vocabularySize = 0;  // including blank
    int blank = 0;
    int predictorHidden = 0;
    int predictorLayers = 0;
    int jointWidth = 0;
    int maxSymbolsPerStep = 0;
};

struct NemotronLayerWeights {
    std::span<const float> ff1NormWeight, ff1NormBias, attNormWeight, attNormBias, convNormWeight, convNormBias,
        convLayerNormWeight, convLayerNormBias, ff2NormWeight, ff2NormBias, outNormWeight, outNormBias, posBiasU,
        posBiasV;
    NemotronQ8Matrix ff1Up, ff1Down, query, key, value, output, position, pointwise1, pointwise2, ff2Up, ff2Down;
    std::vector<float> depthwise;  // [channel][tap]
};

// The Nemotron streaming model of one GGUF file ("asr" architecture, RNN-T head, cache-aware
// causal FastConformer encoder): the file stays mapped, Q8_0 matrices are used in place and the
// few half-precision tensors are widened once. Loading checks every key, tensor shape and type
// against the hyper-parameters, and that every stored number is finite, before a value is used.
class NemotronModel {
public:
    [[nodiscard]]
    static std::expected<std::shared_ptr<const NemotronModel>, std::string> load(const std::filesystem::path& path,
                                                                                 std::stop_token stop = {});

    NemotronHyperParameters hyper;

    std::span<const float> melFilters;   // [features][fft/2 + 1]
    std::span<const float> positional;   // [positionalRows][dModel]
    std::vector<float> conv0, dw1, pw1, dw2, pw2;  // subsampling weights, widened
    std::span<const float> conv0Bias, dw1Bias, pw1Bias, dw2Bias, pw2Bias;
    NemotronQ8Matrix subsamplingOut;
    std::span<const float> subsamplingOutBias;
    std::vector<NemotronLayerWeights> layers;

    std::vector<float> embedding;  // [vocabularySize][predictorHidden]
    struct LstmLayer {
        NemotronQ8Matrix inputWeights, hiddenWeights;
        std::span<const float> inputBias, hiddenBias;
    };
    std::vector<LstmLayer> lstm;
    NemotronQ8Matrix jointEncoder, jointPredictor, jointOutput;
    std::span<const float> jointEncoderBias, jointPredictorBias, jointOutputBias;

    std::vector<std::string> vocabulary;  // without blank

private:
    GgufFile file_;
    explicit NemotronModel(GgufFile file) : file_(std::move(file)) {}
    [[nodiscard]] std::expected<void, std::string> bind(std::stop_token stop);
};

}  // namespace quorlane
