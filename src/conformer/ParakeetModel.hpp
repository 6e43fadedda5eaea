#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/ComputePool.hpp"
#include "conformer/ConformerEncoder.hpp"
#include "conformer/ConformerMel.hpp"
#include "conformer/ConformerVocabulary.hpp"
#include "conformer/ConformerWeights.hpp"
#include "conformer/TdtGreedyDecoder.hpp"
#include "conformer/TransducerPredictor.hpp"

namespace quorlane {

struct ParakeetTranscript {
    std::string text;
    std::vector<int> tokens;
    std::vector<int> frames;  // encoder frame (80 ms) of each token
};

enum class ParakeetFailure { cancelled, failed };

// Parakeet TDT over one GGUF file: log-mel, offline FastConformer encoder, greedy TDT decoding
// and detokenisation, on a compute pool of its own that one transcription at a time owns.
class ParakeetModel {
public:
    // Reads and checks the whole file; an error says what is wrong with it.
    [[nodiscard]]
    static std::expected<std::shared_ptr<ParakeetModel>, std::string> load(const std::filesystem::path& file,
                                                                           unsigned threads = 0);
    // What a Parakeet model needs beyond the shared checks of the weights: a TDT head, an
    // offline encoder.
    [[nodiscard]] static std::expected<void, std::string> accepts(const ConformerHyperParameters& hyper);

    // The text of 16 kHz mono samples; the empty text for less than one hop of audio.
    [[nodiscard]]
    std::expected<ParakeetTranscript, ParakeetFailure> transcribe(std::span<const float> samples, std::stop_token stop);

    // The stages, for checks and benchmarks.
    std::vector<float> mel(std::span<const float> samples) const { return mel_.compute(samples); }
    std::vector<float> subsample(const std::vector<float>& mel);
    [[nodiscard]] std::expected<std::vector<float>, bool> encode(const std::vector<float>& mel, std::stop_token stop);
    std::expected<TransducerTokens, bool> decode(const std::vector<float>& encoder, std::stop_token stop);

    const ConformerWeights& weights() const { return *weights_; }
    const TransducerPredictor& predictor() const { return predictor_; }
    ComputePool& pool() { return pool_; }
    unsigned threads() const { return pool_.threadCount(); }

    ParakeetModel(std::unique_ptr<ConformerWeights> weights, unsigned threads);

private:
    std::unique_ptr<ConformerWeights> weights_;
    ConformerMel mel_;
    ConformerEncoder encoder_;
    TransducerPredictor predictor_;
    TdtGreedyDecoder decoder_;
    ConformerVocabulary vocabulary_;
    ComputePool pool_;
    std::mutex running_;
};

}  // namespace quorlane
