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
#include "base/ReadDigest.hpp"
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
// and detokenisation, on a compute pool of its own that one transcription at a time owns. The
// working buffers stay from clip to clip (those of clips up to `keptSeconds`), so a steady clip
// maps no new memory; the calls take turns.
class ParakeetModel {
public:
    // Reads and checks the whole file; an error says what is wrong with it and whose fault it is
    // (a file that is not an offline TDT model is of kind `format`). With a `digest`, the bytes
    // are hashed as they are read.
    [[nodiscard]]
    static std::expected<std::shared_ptr<ParakeetModel>, ModelFileError> load(const std::filesystem::path& file,
                                                                              unsigned threads = 0,
                                                                              std::stop_token stop = {},
                                                                              ReadDigest* digest = nullptr);
    // What a Parakeet model needs beyond the shared checks of the weights: a TDT head, an
    // offline encoder.
    [[nodiscard]] static std::expected<void, std::string> accepts(const ConformerHyperParameters& hyper);

    // Clips up to this long leave their buffers for the next (about 40 MB at the published
    // sizes); a longer one lets them go once it is done.
    static constexpr double keptSeconds = 30;

    // The text of 16 kHz mono samples; the empty text for less than one hop of audio.
    [[nodiscard]]
    std::expected<ParakeetTranscript, ParakeetFailure> transcribe(std::span<const float> samples, std::stop_token stop);
    // Makes the buffers of a clip of `keptSeconds` and the prediction network's per-token
    // products, and runs a short silent clip, so the first clip a person speaks does not pay for
    // the threads, pages and buffers a first clip uses.
    void warmUp();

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
    std::vector<float> features_, encoded_;  // kept, as the stages' own buffers
};

}  // namespace quorlane
