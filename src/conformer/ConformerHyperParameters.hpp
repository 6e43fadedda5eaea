#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quorlane {

class GgufFile;

// What the "asr.*" keys of a FastConformer transducer file say, checked for sense and bounded so
// nothing sized from them can be absurd.
struct ConformerHyperParameters {
    enum class Head { tdt, rnnt };
    enum class ConvNorm { batchNorm, layerNorm };

    Head head = Head::tdt;
    // Encoder.
    int dModel = 0;
    int layers = 0;
    int heads = 0;
    int dFF = 0;
    int convKernel = 0;
    int subsamplingFactor = 8;
    int subsamplingChannels = 0;
    int featIn = 0;
    bool xscaling = false;
    bool causal = false;  // causal subsampling and convolutions
    ConvNorm convNorm = ConvNorm::batchNorm;
    bool chunkedLimited = false;
    int posEmbMaxLen = 0;
    int trainLeftContext = 0;
    int trainRightContext = 0;
    int offlineLeftContext = -1;   // -1: unlimited
    int offlineRightContext = -1;
    // Front end.
    int sampleRate = 16000;
    int windowLength = 0;  // samples
    int hop = 0;           // samples
    int nFFT = 0;
    int features = 0;
    bool perFeatureNormalisation = true;
    float preemphasis = 0;
    bool centredWindow = true;
    bool periodicHann = false;
    // Transducer head.
    int vocabSize = 0;  // with the blank
    int blankId = 0;
    int predEmbedDim = 0;
    int predHidden = 0;
    int predLayers = 0;
    int jointDim = 0;
    int maxSymbolsPerStep = 10;
    std::vector<int> durations;  // TDT only
    std::vector<std::string> vocabulary;

    [[nodiscard]] static std::expected<ConformerHyperParameters, std::string> read(const GgufFile& file);

    // The subsampled width of one frequency or time axis after one strided stage.
    int stage(int length) const { return causal ? length / 2 + 1 : (length - 1) / 2 + 1; }
    int subsampledFeatures() const { return stage(stage(stage(featIn))); }
    int subsampledLength(int frames) const { return frames <= 0 ? 0 : stage(stage(stage(frames))); }
    int headDim() const { return dModel / heads; }
    int jointOutputs() const { return vocabSize + static_cast<int>(durations.size()); }
};

}  // namespace quorlane
