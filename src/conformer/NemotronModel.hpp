#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "base/ReadDigest.hpp"
#include "conformer/ConformerHyperParameters.hpp"
#include "conformer/ConformerWeights.hpp"

namespace quorlane {

// A Nemotron streaming model: the weights of one file (read and checked as every FastConformer
// transducer file is), which must be a cache-aware model: RNN-T head, causal subsampling and
// convolutions, chunked attention whose left context is whole chunks for every trained right
// context, raw log-mel features.
class NemotronModel {
public:
    [[nodiscard]]
    static std::expected<std::shared_ptr<const NemotronModel>, ModelFileError> load(const std::filesystem::path& path,
                                                                                 std::stop_token stop = {},
                                                                                 ReadDigest* digest = nullptr);
    // The same over a file already read.
    [[nodiscard]] static std::expected<std::shared_ptr<const NemotronModel>, ModelFileError> load(GgufFile file,
                                                                                                 std::stop_token stop = {});

    explicit NemotronModel(ConformerWeights weights) : weights_(std::move(weights)) {}

    const ConformerWeights& weights() const { return weights_; }
    const ConformerHyperParameters& hyper() const { return weights_.hyper(); }

private:
    ConformerWeights weights_;
};

}  // namespace quorlane
