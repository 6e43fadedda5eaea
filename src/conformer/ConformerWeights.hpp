#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ReadDigest.hpp"
#include "conformer/ConformerHyperParameters.hpp"
#include "conformer/GgufFile.hpp"
#include "conformer/Q8Matrix.hpp"

namespace quorlane {

// A LayerNorm's scale and shift.
struct ConformerNorm {
    std::vector<float> weight;
    std::vector<float> bias;
};

struct ConformerLayerWeights {
    ConformerNorm feedForward1Norm;
    Q8Matrix feedForward1Up, feedForward1Down;
    ConformerNorm attentionNorm;
    Q8Matrix query, key, value, output, position;
    std::vector<float> positionBiasU, positionBiasV;  // heads x head width
    ConformerNorm convolutionNorm;
    Q8Matrix pointwise1, pointwise2;
    std::vector<float> depthwise;  // channels x kernel
    // BatchNorm folded to a scale and shift per channel, or the LayerNorm's weight and bias.
    std::vector<float> convNormScale, convNormShift;
    ConformerNorm feedForward2Norm;
    Q8Matrix feedForward2Up, feedForward2Down;
    ConformerNorm outputNorm;
};

// The 2-D convolution stack that subsamples time and frequency by 8: kernels as floats.
struct ConformerSubsamplingWeights {
    std::vector<float> conv0, conv0Bias;              // channels x 3 x 3
    std::vector<float> depthwise1, depthwise1Bias;    // channels x 3 x 3
    std::vector<float> pointwise1, pointwise1Bias;    // channels x channels
    std::vector<float> depthwise2, depthwise2Bias;
    std::vector<float> pointwise2, pointwise2Bias;
    Q8Matrix out;
    std::vector<float> outBias;
};

struct TransducerWeights {
    std::vector<float> embedding;  // vocab x embed width
    std::vector<Q8Matrix> inputWeights, hiddenWeights;  // per LSTM layer, 4 x hidden rows
    std::vector<std::vector<float>> gateBiases;         // per layer, both biases summed
    Q8Matrix jointEncoder, jointPredictor, jointOutput;
    std::vector<float> jointEncoderBias, jointPredictorBias, jointOutputBias;
};

// Every tensor of a FastConformer transducer file, looked up by name and checked against the
// hyper-parameters (dims, type, finite values) before any is used. The file's private copy is
// kept; Q8_0 matrices are used where they lie in it, small tensors are widened to floats.
class ConformerWeights {
public:
    // Names this reader and the tensor types it reads, for the mark of a file it cannot read:
    // name it anew when it learns a type, so such files are tried again.
    static constexpr std::string_view reader = "conformer GGUF reader 1 (F32, F16, Q8_0)";

    // A weight of another type than the one expected is of kind `unsupportedType`, a missing or
    // misshapen tensor or a value that is not finite of kind `format`, memory that runs out while
    // the small tensors are widened of kind `resource`.
    [[nodiscard]] static std::expected<ConformerWeights, ModelFileError> load(const std::filesystem::path& path,
                                                                              std::stop_token stop = {},
                                                                              ReadDigest* digest = nullptr);
    [[nodiscard]] static std::expected<ConformerWeights, ModelFileError> load(GgufFile file);

    const ConformerHyperParameters& hyper() const { return hyper_; }
    const ConformerSubsamplingWeights& subsampling() const { return subsampling_; }
    const std::vector<ConformerLayerWeights>& layers() const { return layers_; }
    const TransducerWeights& transducer() const { return transducer_; }
    // (features) x (nFFT / 2 + 1) mel weights.
    const std::vector<float>& melFilters() const { return melFilters_; }
    // Row r holds relative position (posEmbMaxLen - 1 - r); rows x dModel.
    const float* positionTable() const { return positionTable_; }
    std::uint64_t fileSize() const { return file_.fileSize(); }

private:
    static std::expected<ConformerWeights, ModelFileError> checked(GgufFile file);

    GgufFile file_;
    ConformerHyperParameters hyper_;
    ConformerSubsamplingWeights subsampling_;
    std::vector<ConformerLayerWeights> layers_;
    TransducerWeights transducer_;
    std::vector<float> melFilters_;
    const float* positionTable_ = nullptr;
};

}  // namespace quorlane
