/*
 * Builds a model's skeleton from its dimensions, lists its tensors by name and shape, and moves
 * weights into half precision. The block lists must be filled first: shaped() pushes the blocks,
 * and both tensor walks then loop over those vectors. The walks hand out references to the members
 * themselves, which is how allocate() or a file loader fills them. forEachHalvedTensor uses the
 * same names as forEachTensor for the tensors they share, so a loader can join the two by name.
 * halveDecoder() works on weights that are already present as 32-bit floats.
 */
#include "whisper/WhisperModel.hpp"

#include <cstddef>

namespace quorlane {

namespace {

// Multiplies in size_t rather than int. {1500, 512} gives 768000, and an empty shape gives 1.
std::size_t elementCount(const std::vector<int>& shape) {
    std::size_t count = 1;
    for (const int size : shape) count *= static_cast<std::size_t>(size);
    return count;
}

// Shapes come from the dimensions alone, so that a model without weights can list them too.
void visitLinear(const WhisperModel::TensorVisitor& visit, const std::string& name, WhisperLinear& layer, int inputs,
                 int outputs, bool withBias = true) {
    // Outputs come first, as in the row-major weight: a layer from 512 to 2048 values is listed as
    // {2048, 512}.
    visit(name + ".weight", {outputs, inputs}, layer.weight);
    // Without a bias no name is listed, so `bias` stays empty and a loader that insists on every
    // listed tensor does not look for one.
    if (withBias) visit(name + ".bias", {outputs}, layer.bias);
}

void visitNorm(const WhisperModel::TensorVisitor& visit, const std::string& name, WhisperLayerNorm& norm, int size) {
    visit(name + ".weight", {size}, norm.weight);
    visit(name + ".bias", {size}, norm.bias);
}

void visitAttention(const WhisperModel::TensorVisitor& visit, const std::string& name, WhisperAttentionWeights& a,
                    int state) {
    visitLinear(visit, name + ".query", a.query, state, state);
    // The key projection is the one of the four without a bias; a file's ".key.bias" would match
    // no listed name.
    visitLinear(visit, name + ".key", a.key, state, state, false);
    visitLinear(visit, name + ".value", a.value, state, state);
    visitLinear(visit, name + ".out", a.out, state, state);
}

// A layer without 32-bit weights is left alone, so a second call, or a layer loaded in half
// precision, keeps the `half` it has.
void halveLinear(WhisperLinear& layer) {
    if (layer.weight.empty()) return;
    layer.half = WhisperHalfMatrix::from(layer.weight, static_cast<std::size_t>(layer.outputs),
                                         static_cast<std::size_t>(layer.inputs));
    // Cleared only after the conversion has read it; the empty vector is also what makes a
    // repeated call return early.
    layer.weight = {};
}

}  // namespace

void WhisperModel::halveDecoder() {
    for (auto& block : decoderBlocks) {
        // Biases and norms keep 32 bits. A cross-attention key or value that was loaded in half
        // precision is not widened back here.
        for (auto* layer : {&block.attention.query, &block.attention.key, &block.attention.value, &block.attention.out,
                            &block.cross.query, &block.cross.out, &block.mlpUp, &block.mlpDown})
            halveLinear(*layer);
    }
    // The same guard as in halveLinear: an embedding already held in half precision has an empty
    // vector here and must not be replaced from it.
    if (!tokenEmbedding.empty()) {
        tokenEmbeddingHalf = WhisperHalfMatrix::from(tokenEmbedding, static_cast<std::size_t>(dimensions.vocabularySize),
                                                     static_cast<std::size_t>(dimensions.textState));
        tokenEmbedding = {};
    }
}

void WhisperModel::forEachHalvedTensor(const HalfTensorVisitor& visit) {
    const auto visitLayer = [&](const std::string& name, WhisperLinear& layer) {
        // Rows are the layer's outputs and columns its inputs. Biases, norms, convolutions and
        // positions are not offered, so a loader has to keep those as floats.
        visit(name + ".weight", static_cast<std::size_t>(layer.outputs), static_cast<std::size_t>(layer.inputs), layer.half);
    };
    for (std::size_t i = 0; i < encoderBlocks.size(); ++i) {
        auto& block = encoderBlocks[i];
        const auto prefix = "encoder.blocks." + std::to_string(i);
        const std::pair<const char*, WhisperLinear*> layers[] = {
            {".attn.query", &block.attention.query}, {".attn.key", &block.attention.key},
            {".attn.value", &block.attention.value}, {".attn.out", &block.attention.out},
            {".mlp.0", &block.mlpUp},                  {".mlp.2", &block.mlpDown}};
        for (const auto& [name, layer] : layers) visitLayer(prefix + name, *layer);
    }
    for (std::size_t i = 0; i < decoderBlocks.size(); ++i) {
        auto& block = decoderBlocks[i];
        const auto prefix = "decoder.blocks." + std::to_string(i);
        // Wider than the list in halveDecoder(): the cross-attention key and value are included,
        // so a loader may leave them in half precision too.
        const std::pair<const char*, WhisperLinear*> layers[] = {
            {".attn.query", &block.attention.query}, {".attn.key", &block.attention.key},
            {".attn.value", &block.attention.value}, {".attn.out", &block.attention.out},
            {".cross_attn.query", &block.cross.query}, {".cross_attn.key", &block.cross.key},
            {".cross_attn.value", &block.cross.value}, {".cross_attn.out", &block.cross.out},
            {".mlp.0", &block.mlpUp},                  {".mlp.2", &block.mlpDown}};
        for (const auto& [name, layer] : layers) visitLayer(prefix + name, *layer);
    }
    visit("decoder.token_embedding.weight", static_cast<std::size_t>(dimensions.vocabularySize),
          static_cast<std::size_t>(dimensions.textState), tokenEmbeddingHalf);
}

WhisperModel WhisperModel::shaped(const WhisperHyperParameters& d) {
    WhisperModel model;
    model.dimensions = d;
    const auto linear = [](int inputs, int outputs) {
        WhisperLinear layer;
        layer.inputs = inputs;
        layer.outputs = outputs;
        return layer;
    };
    const auto attention = [&](int state) {
        return WhisperAttentionWeights{linear(state, state), linear(state, state), linear(state, state), linear(state, state)};
    };
    // The values follow the member order of WhisperEncoderBlock, with {} for a norm whose vectors
    // stay empty. The feed-forward pair widens by four and narrows again: 512 to 2048 to 512.
    for (int i = 0; i < d.audioLayers; ++i)
        model.encoderBlocks.push_back({{}, attention(d.audioState), {}, linear(d.audioState, 4 * d.audioState),
                                       linear(4 * d.audioState, d.audioState)});
    // Also in member order, with a second norm and attention for the cross-attention, whose key
    // and value layers take textState inputs, not audioState.
    for (int i = 0; i < d.textLayers; ++i)
        model.decoderBlocks.push_back({{}, attention(d.textState), {}, attention(d.textState), {},
                                       linear(d.textState, 4 * d.textState), linear(4 * d.textState, d.textState)});
    return model;
}

WhisperModel WhisperModel::allocate(const WhisperHyperParameters& d) {
    WhisperModel model = shaped(d);
    // The mel filters are not among the tensors that forEachTensor lists, so they are sized
    // separately.
    model.melFilters.assign(static_cast<std::size_t>(d.melCount) * fftBins, 0.0f);
    model.forEachTensor([](const std::string& name, const std::vector<int>& shape, std::vector<float>& data) {
        // Norms start as the identity.
        const bool normWeight = name.ends_with("ln.weight") || name.ends_with("ln_post.weight");
        data.assign(elementCount(shape), normWeight ? 1.0f : 0.0f);
    });
    return model;
}

// A loader looks tensors up by these exact strings, so a changed name makes a file's tensor go
// unrecognised.
void WhisperModel::forEachTensor(const TensorVisitor& visit) {
    const auto& d = dimensions;
    visit("encoder.conv1.weight", {d.audioState, d.melCount, 3}, conv1Weight);
    visit("encoder.conv1.bias", {d.audioState}, conv1Bias);
    visit("encoder.conv2.weight", {d.audioState, d.audioState, 3}, conv2Weight);
    visit("encoder.conv2.bias", {d.audioState}, conv2Bias);
    visit("encoder.positional_embedding", {d.audioContext, d.audioState}, encoderPositions);
    for (std::size_t i = 0; i < encoderBlocks.size(); ++i) {
        auto& block = encoderBlocks[i];
        const auto prefix = "encoder.blocks." + std::to_string(i);
        const int state = d.audioState;
        visitNorm(visit, prefix + ".attn_ln", block.attentionNorm, state);
        visitAttention(visit, prefix + ".attn", block.attention, state);
        visitNorm(visit, prefix + ".mlp_ln", block.mlpNorm, state);
        visitLinear(visit, prefix + ".mlp.0", block.mlpUp, state, 4 * state);
        visitLinear(visit, prefix + ".mlp.2", block.mlpDown, 4 * state, state);
    }
    visitNorm(visit, "encoder.ln_post", encoderNorm, d.audioState);
    // Listed with its full shape even when the values live in tokenEmbeddingHalf and this vector
    // is empty, so a visitor should size by the shape and not by the data.
    visit("decoder.token_embedding.weight", {d.vocabularySize, d.textState}, tokenEmbedding);
    visit("decoder.positional_embedding", {d.textContext, d.textState}, decoderPositions);
    for (std::size_t i = 0; i < decoderBlocks.size(); ++i) {
        auto& block = decoderBlocks[i];
        const auto prefix = "decoder.blocks." + std::to_string(i);
        const int state = d.textState;
        visitNorm(visit, prefix + ".attn_ln", block.attentionNorm, state);
        visitAttention(visit, prefix + ".attn", block.attention, state);
        visitNorm(visit, prefix + ".cross_attn_ln", block.crossNorm, state);
        visitAttention(visit, prefix + ".cross_attn", block.cross, state);
        visitNorm(visit, prefix + ".mlp_ln", block.mlpNorm, state);
        // The numbers skip 1 because the activation between the two layers has no weights.
        visitLinear(visit, prefix + ".mlp.0", block.mlpUp, state, 4 * state);
        visitLinear(visit, prefix + ".mlp.2", block.mlpDown, 4 * state, state);
    }
    visitNorm(visit, "decoder.ln", decoderNorm, d.textState);
}

}  // namespace quorlane
