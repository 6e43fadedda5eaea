#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "whisper/WhisperHalfMatrix.hpp"
#include "whisper/WhisperHyperParameters.hpp"

namespace quorlane {

// A fully connected layer: `weight` is row-major [outputs][inputs]; `bias` is empty when the
// layer has none. A layer whose weights were halved keeps them in `half` and `weight` is empty.
struct WhisperLinear {
    int inputs = 0;
    int outputs = 0;
    std::vector<float> weight;
    std::vector<float> bias;
    WhisperHalfMatrix half;
};

struct WhisperLayerNorm {
    std::vector<float> weight;
    std::vector<float> bias;
};

struct WhisperAttentionWeights {
    WhisperLinear query, key, value, out;
};

struct WhisperEncoderBlock {
    WhisperLayerNorm attentionNorm;
    WhisperAttentionWeights attention;
    WhisperLayerNorm mlpNorm;
    WhisperLinear mlpUp, mlpDown;
};

struct WhisperDecoderBlock {
    WhisperLayerNorm attentionNorm;
    WhisperAttentionWeights attention;
    WhisperLayerNorm crossNorm;
    WhisperAttentionWeights cross;
    WhisperLayerNorm mlpNorm;
    WhisperLinear mlpUp, mlpDown;
};

// The weights of one Whisper model in 32-bit floats, with the file's mel filters and vocabulary.
struct WhisperModel {
    static constexpr int fftBins = 201;  // a 400-point transform

    WhisperHyperParameters dimensions;
    std::vector<float> melFilters;           // [melCount][fftBins]
    std::vector<std::string> vocabulary;     // the byte strings of the ordinary tokens

    // Convolutions: weight row-major [outChannels][inChannels][3].
    std::vector<float> conv1Weight, conv1Bias, conv2Weight, conv2Bias;
    std::vector<float> encoderPositions;     // [audioContext][audioState]
    std::vector<WhisperEncoderBlock> encoderBlocks;
    WhisperLayerNorm encoderNorm;

    std::vector<float> tokenEmbedding;       // [vocabularySize][textState], also the output projection
    WhisperHalfMatrix tokenEmbeddingHalf;    // the same once halved (then `tokenEmbedding` is empty)
    std::vector<float> decoderPositions;     // [textContext][textState]
    std::vector<WhisperDecoderBlock> decoderBlocks;
    WhisperLayerNorm decoderNorm;

    // Keeps the decoder's per-token weights (all but the cross-attention keys and values, which
    // run once per window over every audio frame) and the token embedding in half precision:
    // each decoded token reads them all, so this halves its memory traffic. The published files
    // store them in half precision already.
    void halveDecoder();
    // The tensors kept in half precision when the file stores them so (every layer's weight
    // matrix and the token embedding), under their checkpoint names, as [rows][columns]: a loader
    // stores their values there as they are, and products widen them as they read (a model of
    // half the bytes, loaded without conversion).
    using HalfTensorVisitor = std::function<void(const std::string& name, std::size_t rows, std::size_t columns,
                                                 WhisperHalfMatrix& target)>;
    void forEachHalvedTensor(const HalfTensorVisitor& visit);

    // A model of these dimensions with its layers' sizes set and no tensor data.
    static WhisperModel shaped(const WhisperHyperParameters& dimensions);
    // The same with every tensor sized and zero (norms one).
    static WhisperModel allocate(const WhisperHyperParameters& dimensions);

    // Every tensor under its name in the published checkpoint, with its shape (outermost first).
    using TensorVisitor = std::function<void(const std::string& name, const std::vector<int>& shape,
                                             std::vector<float>& data)>;
    void forEachTensor(const TensorVisitor& visit);
};

}  // namespace quorlane
