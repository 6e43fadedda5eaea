/*
 * Encodes a whole clip offline: mel frames are subsampled into rows of dModel features, which each
 * layer then rewrites in place. The const methods share scratch_, so calls on one encoder must not
 * overlap.
 */
#include "conformer/ConformerEncoder.hpp"

#include "conformer/ConformerWeights.hpp"

namespace quorlane {

ConformerEncoder::ConformerEncoder(const ConformerWeights& weights) : weights_(weights) {}

std::vector<float> ConformerEncoder::subsample(const std::vector<float>& mel, int frames,
                                               ComputePool* pool) const {
    return ConformerBlocks::subsample(weights_, mel.data(), frames, scratch_, pool);
}

std::expected<std::vector<float>, bool> ConformerEncoder::encode(const std::vector<float>& mel, int frames,
                                                                 ComputePool* pool,
                                                                 std::stop_token stop) const {
    std::vector<float> x;
    // The error value carries no detail: it means a stop request ended the run, and the partly
    // encoded rows are dropped.
    if (!encode(mel.data(), frames, pool, stop, x)) return std::unexpected(true);
    return x;
}

void ConformerEncoder::reserve(int frames, std::size_t threads) const {
    const auto& hyper = weights_.hyper();
    // Layers work on subsampled rows, so the buffers are sized by those, not by mel frames.
    ConformerBlocks::reserve(hyper, static_cast<std::size_t>(hyper.subsampledLength(frames)), threads, scratch_);
}

bool ConformerEncoder::encode(const float* mel, int frames, ComputePool* pool, std::stop_token stop,
                              std::vector<float>& x) const {
    ConformerBlocks::subsample(weights_, mel, frames, scratch_, pool, x);
    const auto& hyper = weights_.hyper();
    // For example, 5120 floats at a dModel of 512 make 10 rows.
    const auto rows = x.size() / static_cast<std::size_t>(hyper.dModel);
    const auto window = ConformerAttentionWindow::offline(hyper);
    for (const auto& layer : weights_.layers()) {
        // Checked only between layers, so subsampling and a started layer run to their end.
        if (stop.stop_requested()) return false;
        if (rows == 0) break;
        ConformerBlocks::layer(layer, hyper, weights_.positionTable(), x.data(), rows, nullptr, window, scratch_, pool);
    }
    return true;
}

}  // namespace quorlane
