/*
 * Loads a model file and refuses it unless its settings suit chunked streaming. The path overload
 * reads the container and hands it to the other, which builds the weights and then tests their
 * hyperparameters. A model is therefore only handed out once every test here has passed.
 */
#include "conformer/NemotronModel.hpp"

namespace quorlane {

namespace {

// A file that is not a streaming model is the wrong file for this engine.
std::unexpected<ModelFileError> nemotronNotStreaming(const char* detail) {
    return std::unexpected(ModelFileError::format(detail));
}

}  // namespace

std::expected<std::shared_ptr<const NemotronModel>, ModelFileError> NemotronModel::load(const std::filesystem::path& path,
                                                                                     std::stop_token stop,
                                                                                     ReadDigest* digest) {
    auto file = GgufFile::open(path, stop, digest);
    if (!file) return std::unexpected(std::move(file.error()));
    return load(std::move(*file), stop);
}

std::expected<std::shared_ptr<const NemotronModel>, ModelFileError> NemotronModel::load(GgufFile file, std::stop_token stop) {
    // A file without the key counts as cache-aware; one whose key is false or not a boolean does
    // not. It is read here because `file` is moved into the weights below, and the refusal waits
    // until the weights have loaded, so their errors come first.
    bool cacheAware = true;
    if (file.value("asr.encoder.cache_supported") != nullptr) {
        const auto supported = file.booleanValue("asr.encoder.cache_supported");
        cacheAware = supported && *supported;
    }
    if (stop.stop_requested()) return std::unexpected(ModelFileError::cancelled());
    auto weights = ConformerWeights::load(std::move(file));
    if (!weights) return std::unexpected(std::move(weights.error()));
    // Refers into `weights`, so every test on it must come before the move in the return.
    const auto& h = weights->hyper();
    if (h.head != ConformerHyperParameters::Head::rnnt) return nemotronNotStreaming("asr.head_type is \"tdt\"; this runtime reads \"rnnt\"");
    if (!cacheAware) return nemotronNotStreaming("the model is not a cache-aware streaming model");
    if (!h.causal || !h.chunkedLimited) return nemotronNotStreaming("the model is not a causal chunked streaming model");
    if (h.convNorm != ConformerHyperParameters::ConvNorm::layerNorm)
        return nemotronNotStreaming("the streaming model's convolution norm is not a LayerNorm");
    if (h.perFeatureNormalisation)
        return nemotronNotStreaming("a streaming model with normalised features is not read by this runtime");
    // Chunks of 14, 7, 2 and 1 frames must each tile the left context.
    if (h.trainLeftContext <= 0 || h.trainLeftContext % 14 != 0)
        return nemotronNotStreaming("the left attention context is not a whole number of chunks");
    // The weights load is not given the stop token, so a stop requested during it is noticed here.
    if (stop.stop_requested()) return std::unexpected(ModelFileError::cancelled());
    return std::make_shared<const NemotronModel>(std::move(*weights));
}

}  // namespace quorlane
