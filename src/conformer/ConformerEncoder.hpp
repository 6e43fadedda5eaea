#pragma once

#include <expected>
#include <stop_token>
#include <vector>

#include "conformer/ConformerBlocks.hpp"

namespace quorlane {

class ComputePool;
class ConformerWeights;

// The offline FastConformer encoder: subsampling, then every layer over the whole utterance with
// the model's offline attention window. frames x dModel out. Its buffers are kept from call to
// call (one call at a time).
class ConformerEncoder {
public:
    explicit ConformerEncoder(const ConformerWeights& weights);

    // `mel`: frames x features. Cancelled (error true) when `stop` is requested between layers.
    [[nodiscard]]
    std::expected<std::vector<float>, bool> encode(const std::vector<float>& mel, int frames, ComputePool* pool,
                                                   std::stop_token stop) const;
    // The same into `out`, whose storage is reused; false when cancelled.
    [[nodiscard]]
    bool encode(const float* mel, int frames, ComputePool* pool, std::stop_token stop, std::vector<float>& out) const;
    // The subsampling output alone (for checks).
    std::vector<float> subsample(const std::vector<float>& mel, int frames, ComputePool* pool) const;
    // Sizes the kept buffers for `frames` mel frames on a pool of `threads`.
    void reserve(int frames, std::size_t threads) const;
    // Lets the kept buffers go (after a clip much longer than most).
    void release() const { scratch_ = {}; }

private:
    const ConformerWeights& weights_;
    mutable ConformerScratch scratch_;
};

}  // namespace quorlane
