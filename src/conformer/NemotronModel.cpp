#include "conformer/NemotronModel.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "base/HalfFloat.hpp"
#include "conformer/ConformerKernels.hpp"
#include "conformer/NemotronKernels.hpp"

namespace quorlane {

namespace {

using Dims = std::vector<std::uint64_t>;

int nemotronWidthStage(int length) { return length / 2 + 1; }

class NemotronBinder {
public:
    explicit NemotronBinder(const GgufFile& file) : file_(file) {}

    [[nodiscard]]
    std::expected<const GgufTensor*, std::string> tensor(const std::string& name, const Dims& dims, GgufTensorType type) {
        const auto* found = file_.tensor(name);
        if (!found) return std::unexpected("the model has no tensor " + name);
        if (found->type != type) return std::unexpected("tensor " + name + " has an unexpected type");
        if (found->dims != dims) {
            std::string shape;
            for (auto d : found->dims) shape += (shape.empty() ? "" : " x ") + std::to_string(d);
            return std::unexpected("tensor " + name + " has the shape " + shape + ", not the model's");
        }
        return found;
    }

    [[nodiscard]] std::expected<std::span<const float>, std::string> floats(const std::string& name, const Dims& dims) {
        auto found = tensor(name, dims, GgufTensorType::f32);
        if (!found) return std::unexpected(found.error());
        std::span<const float> values(reinterpret_cast<const float*>((*found)->bytes.data()), (*found)->elementCount());
        for (float v : values)
            if (!std::isfinite(v)) return std::unexpected("tensor " + name + " holds a number that is not finite");
        return values;
    }

    [[nodiscard]] std::expected<std::vector<float>, std::string> halves(const std::string& name, const Dims& dims) {
        auto found = tensor(name, dims, GgufTensorType::f16);
        if (!found) return std::unexpected(found.error());
        std::vector<float> values((*found)->elementCount());
        const auto* raw = (*found)->bytes.data();
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::uint16_t bits;
            std::memcpy(&bits, raw + 2 * i, 2);
            values[i] = halfToFloat(bits);
            if (!std::isfinite(values[i])) return std::unexpected("tensor " + name + " holds a number that is not finite");
        }
        return values;
    }

    // `rows` outputs of `columns` inputs (stored innermost-first as [columns, rows]).
    [[nodiscard]]
    std::expected<NemotronQ8Matrix, std::string> matrix(const std::string& name, std::uint64_t columns, std::uint64_t rows) {
        auto found = tensor(name, {columns, rows}, GgufTensorType::q8_0);
        if (!found) return std::unexpected(found.error());
        const auto* raw = (*found)->bytes.data();
        const std::size_t blocks = columns / 32 * rows;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint16_t bits;
            std::memcpy(&bits, raw + 34 * b, 2);
            if (!std::isfinite(halfToFloat(bits)))
                return std::unexpected("tensor " + name + " holds a scale that is not finite");
        }
        return NemotronQ8Matrix{raw, rows, columns};
    }

    [[nodiscard]] std::expected<int, std::string> count(std::string_view key, std::uint64_t low, std::uint64_t high) {
        auto value = file_.unsignedValue(key);
        if (!value) return std::unexpected(value.error());
        if (*value < low || *value > high)
            return std::unexpected(fmt::format("{} is {}, outside {} to {}", key, *value, low, high));
        return static_cast<int>(*value);
    }

    [[nodiscard]]
    std::expected<void, std::string> text(std::string_view key, std::string_view wanted, bool optional = false) {
        if (optional && !file_.value(key)) return {};
        auto value = file_.stringValue(key);
        if (!value) return std::unexpected(value.error());
        if (*value != wanted)
            return std::unexpected(fmt::format("{} is \"{}\"; this runtime reads \"{}\"", key, *value, wanted));
        return {};
    }

private:
    const GgufFile& file_;
};

}  // namespace

#define NEMOTRON_TRY(target, expression)                         \
    do {                                                         \
        auto result_ = (expression);                             \
        if (!result_) return std::unexpected(result_.error());   \
        target = std::move(*result_);                            \
    } while (false)

#define NEMOTRON_CHECK(expression)                               \
    do {                                                         \
        auto result_ = (expression);                             \
        if (!result_) return std::unexpected(result_.error());   \
    } while (false)

std::expected<std::shared_ptr<const NemotronModel>, std::string> NemotronModel::load(const std::filesystem::path& path,
                                                                                     std::stop_token stop) {
    auto file = GgufFile::open(path);
    if (!file) return std::unexpected(file.error());
    std::shared_ptr<NemotronModel> model(new NemotronModel(std::move(*file)));
    if (auto bound = model->bind(stop); !bound) return std::unexpected(bound.error());
    return model;
}

std::expected<void, std::string> NemotronModel::bind(std::stop_token stop) {
    NemotronBinder b(file_);
    auto& h = hyper;
    NEMOTRON_CHECK(b.text("general.architecture", "asr"));
    NEMOTRON_CHECK(b.text("asr.head_type", "rnnt"));
    NEMOTRON_CHECK(b.text("asr.encoder.att_context_style", "chunked_limited"));
    NEMOTRON_CHECK(b.text("asr.encoder.conv_context", "causal"));
    NEMOTRON_CHECK(b.text("asr.encoder.conv_norm", "layer_norm"));
    NEMOTRON_CHECK(b.text("asr.encoder.q8_layout", "block_q8_0", true));
    NEMOTRON_CHECK(b.text("asr.encoder.qkv_q8_layout", "block_q8_0", true));
    if (file_.value("asr.encoder.cache_supported")) {
        auto cache = file_.booleanValue("asr.encoder.cache_supported");
        if (!cache || !*cache) return std::unexpected("the model is not a cache-aware streaming model");
    }
    if (file_.value("asr.encoder.use_bias")) {
        auto bias = file_.booleanValue("asr.encoder.use_bias");
        if (!bias || *bias) return std::unexpected("encoder layers with biases are not read by this runtime");
    }

    NEMOTRON_TRY(h.dModel, b.count("asr.encoder.d_model", 32, 4096));
    NEMOTRON_TRY(h.layers, b.count("asr.encoder.n_layers", 1, 64));
    NEMOTRON_TRY(h.heads, b.count("asr.encoder.n_heads", 1, 64));
    NEMOTRON_TRY(h.feedForward, b.count("asr.encoder.d_ff", 32, 16384));
    NEMOTRON_TRY(h.convKernel, b.count("asr.encoder.conv_kernel_size", 1, 63));
    NEMOTRON_TRY(h.subsamplingChannels, b.count("asr.encoder.subsampling_conv_channels", 1, 1024));
    NEMOTRON_TRY(h.features, b.count("asr.encoder.feat_in", 1, 512));
    NEMOTRON_TRY(h.leftContext, b.count("asr.encoder.train_left_ctx", 1, 1024));
    int factor = 0, posMax = 0;
    NEMOTRON_TRY(factor, b.count("asr.encoder.subsampling_factor", 1, 64));
    NEMOTRON_TRY(posMax, b.count("asr.encoder.pos_emb_max_len", 1, 100000));
    if (factor != 8) return std::unexpected("asr.encoder.subsampling_factor is not 8");
    if (h.dModel % h.heads != 0 || h.dModel % 32 != 0 || h.feedForward % 32 != 0 || h.convKernel % 2 == 0)
        return std::unexpected("the encoder's widths do not fit together");
    if (h.leftContext % 14 != 0) return std::unexpected("the left attention context is not a whole number of chunks");
    if (posMax <= h.leftContext + 16) return std::unexpected("the positional table is shorter than the attention context");
    if (file_.value("asr.encoder.xscaling")) NEMOTRON_TRY(h.xscaling, file_.booleanValue("asr.encoder.xscaling"));
    h.subsampledWidth = nemotronWidthStage(nemotronWidthStage(nemotronWidthStage(h.features)));
    h.positionalRows = 2 * posMax - 1;

    NEMOTRON_TRY(h.sampleRate, b.count("asr.preprocessor.sample_rate", 16000, 16000));
    NEMOTRON_TRY(h.fftSize, b.count("asr.preprocessor.n_fft", 16, 8192));
    int features = 0;
    NEMOTRON_TRY(features, b.count("asr.preprocessor.features", 1, 512));
    double windowSeconds = 0, strideSeconds = 0;
    NEMOTRON_TRY(windowSeconds, file_.realValue("asr.preprocessor.window_size"));
    NEMOTRON_TRY(strideSeconds, file_.realValue("asr.preprocessor.window_stride"));
    if (!(windowSeconds > 0 && windowSeconds < 1 && strideSeconds > 0 && strideSeconds < 1))
        return std::unexpected("the front end's window and stride are out of range");
    h.window = static_cast<int>(std::lround(windowSeconds * h.sampleRate));
    h.hop = static_cast<int>(std::lround(strideSeconds * h.sampleRate));
    if (std::popcount(static_cast<unsigned>(h.fftSize)) != 1 || h.window > h.fftSize || h.window < 2 || h.hop < 1 ||
        features != h.features)
        return std::unexpected("the front end's sizes do not fit together");
    if (file_.value("asr.preprocessor.normalize")) {
        auto normalize = file_.stringValue("asr.preprocessor.normalize");
        if (!normalize || (*normalize != "NA" && *normalize != "None"))
            return std::unexpected("a streaming model with normalised features is not read by this runtime");
    }
    h.preemphasis = 0.97f;
    if (file_.value("asr.preprocessor.preemph")) {
        double alpha = 0;
        NEMOTRON_TRY(alpha, file_.realValue("asr.preprocessor.preemph"));
        if (!(alpha >= 0 && alpha < 1)) return std::unexpected("asr.preprocessor.preemph is out of range");
        h.preemphasis = static_cast<float>(alpha);
    }

    NEMOTRON_TRY(h.vocabularySize, b.count("asr.rnnt.vocab_size", 2, 1 << 20));
    NEMOTRON_TRY(h.blank, b.count("asr.rnnt.blank_id", 0, 1 << 20));
    NEMOTRON_TRY(h.predictorHidden, b.count("asr.rnnt.pred_hidden", 32, 8192));
    NEMOTRON_TRY(h.predictorLayers, b.count("asr.rnnt.pred_num_layers", 1, 8));
    NEMOTRON_TRY(h.jointWidth, b.count("asr.rnnt.joint_dim", 32, 8192));
    int embed = 0;
    NEMOTRON_TRY(embed, b.count("asr.rnnt.pred_embed_dim", 32, 8192));
    h.maxSymbolsPerStep = 10;
    if (file_.value("asr.rnnt.max_symbols_per_step")) NEMOTRON_TRY(h.maxSymbolsPerStep, b.count("asr.rnnt.max_symbols_per_step", 1, 100));
    if (h.blank != h.vocabularySize - 1) return std::unexpected("the blank is not the last token");
    if (embed != h.predictorHidden || h.predictorHidden % 32 != 0 || h.jointWidth % 32 != 0)
        return std::unexpected("the prediction network's widths do not fit together");
    const auto* pieces = file_.value("asr.tokenizer.vocab");
    if (!pieces || !std::holds_alternative<std::vector<std::string>>(*pieces))
        return std::unexpected("the model has no vocabulary");
    vocabulary = std::get<std::vector<std::string>>(*pieces);
    if (static_cast<int>(vocabulary.size()) + 1 != h.vocabularySize)
        return std::unexpected("the vocabulary does not match asr.rnnt.vocab_size");

    const auto d = static_cast<std::uint64_t>(h.dModel);
    const auto c = static_cast<std::uint64_t>(h.subsamplingChannels);
    const auto bins = static_cast<std::uint64_t>(h.fftSize / 2 + 1);
    NEMOTRON_TRY(melFilters, b.floats("preprocessor.fb", {bins, static_cast<std::uint64_t>(h.features)}));
    NEMOTRON_TRY(positional, b.floats("encoder.pos_enc.pe", {d, static_cast<std::uint64_t>(h.positionalRows)}));
    const std::string pre = "encoder.pre_encode.";
    NEMOTRON_TRY(conv0, b.halves(pre + "conv.0.weight", {3, 3, 1, c}));
    NEMOTRON_TRY(dw1, b.halves(pre + "conv.2.weight", {3, 3, 1, c}));
    NEMOTRON_TRY(pw1, b.halves(pre + "conv.3.weight", {1, 1, c, c}));
    NEMOTRON_TRY(dw2, b.halves(pre + "conv.5.weight", {3, 3, 1, c}));
    NEMOTRON_TRY(pw2, b.halves(pre + "conv.6.weight", {1, 1, c, c}));
    NEMOTRON_TRY(conv0Bias, b.floats(pre + "conv.0.bias", {c}));
    NEMOTRON_TRY(dw1Bias, b.floats(pre + "conv.2.bias", {c}));
    NEMOTRON_TRY(pw1Bias, b.floats(pre + "conv.3.bias", {c}));
    NEMOTRON_TRY(dw2Bias, b.floats(pre + "conv.5.bias", {c}));
    NEMOTRON_TRY(pw2Bias, b.floats(pre + "conv.6.bias", {c}));
    const auto flattened = c * static_cast<std::uint64_t>(h.subsampledWidth);
    if (flattened % 32 != 0) return std::unexpected("the subsampling output is not a whole number of Q8_0 blocks");
    NEMOTRON_TRY(subsamplingOut, b.matrix(pre + "out.weight", flattened, d));
    NEMOTRON_TRY(subsamplingOutBias, b.floats(pre + "out.bias", {d}));

    const auto ff = static_cast<std::uint64_t>(h.feedForward);
    const auto dk = d / static_cast<std::uint64_t>(h.heads);
    for (int i = 0; i < h.layers; ++i) {
        if (stop.stop_requested()) return std::unexpected("cancelled");
        const std::string p = fmt::format("encoder.layers.{}.", i);
        NemotronLayerWeights l;
        NEMOTRON_TRY(l.ff1NormWeight, b.floats(p + "norm_feed_forward1.weight", {d}));
        NEMOTRON_TRY(l.ff1NormBias, b.floats(p + "norm_feed_forward1.bias", {d}));
        NEMOTRON_TRY(l.attNormWeight, b.floats(p + "norm_self_att.weight", {d}));
        NEMOTRON_TRY(l.attNormBias, b.floats(p + "norm_self_att.bias", {d}));
        NEMOTRON_TRY(l.convNormWeight, b.floats(p + "norm_conv.weight", {d}));
        NEMOTRON_TRY(l.convNormBias, b.floats(p + "norm_conv.bias", {d}));
        NEMOTRON_TRY(l.convLayerNormWeight, b.floats(p + "conv.batch_norm.weight", {d}));
        NEMOTRON_TRY(l.convLayerNormBias, b.floats(p + "conv.batch_norm.bias", {d}));
        NEMOTRON_TRY(l.ff2NormWeight, b.floats(p + "norm_feed_forward2.weight", {d}));
        NEMOTRON_TRY(l.ff2NormBias, b.floats(p + "norm_feed_forward2.bias", {d}));
        NEMOTRON_TRY(l.outNormWeight, b.floats(p + "norm_out.weight", {d}));
        NEMOTRON_TRY(l.outNormBias, b.floats(p + "norm_out.bias", {d}));
        NEMOTRON_TRY(l.posBiasU, b.floats(p + "self_attn.pos_bias_u", {dk, static_cast<std::uint64_t>(h.heads)}));
        NEMOTRON_TRY(l.posBiasV, b.floats(p + "self_attn.pos_bias_v", {dk, static_cast<std::uint64_t>(h.heads)}));
        NEMOTRON_TRY(l.ff1Up, b.matrix(p + "feed_forward1.linear1.weight", d, ff));
        NEMOTRON_TRY(l.ff1Down, b.matrix(p + "feed_forward1.linear2.weight", ff, d));
        NEMOTRON_TRY(l.ff2Up, b.matrix(p + "feed_forward2.linear1.weight", d, ff));
        NEMOTRON_TRY(l.ff2Down, b.matrix(p + "feed_forward2.linear2.weight", ff, d));
        NEMOTRON_TRY(l.query, b.matrix(p + "self_attn.linear_q.weight", d, d));
        NEMOTRON_TRY(l.key, b.matrix(p + "self_attn.linear_k.weight", d, d));
        NEMOTRON_TRY(l.value, b.matrix(p + "self_attn.linear_v.weight", d, d));
        NEMOTRON_TRY(l.output, b.matrix(p + "self_attn.linear_out.weight", d, d));
        NEMOTRON_TRY(l.position, b.matrix(p + "self_attn.linear_pos.weight", d, d));
        NEMOTRON_TRY(l.pointwise1, b.matrix(p + "conv.pointwise_conv1.weight", d, 2 * d));
        NEMOTRON_TRY(l.pointwise2, b.matrix(p + "conv.pointwise_conv2.weight", d, d));
        NEMOTRON_TRY(l.depthwise, b.halves(p + "conv.depthwise_conv.weight", {static_cast<std::uint64_t>(h.convKernel), 1, d}));
        layers.push_back(std::move(l));
    }

    const auto hidden = static_cast<std::uint64_t>(h.predictorHidden);
    const auto vocab = static_cast<std::uint64_t>(h.vocabularySize);
    const auto joint = static_cast<std::uint64_t>(h.jointWidth);
    NEMOTRON_TRY(embedding, b.halves("decoder.prediction.embed.weight", {hidden, vocab}));
    for (int i = 0; i < h.predictorLayers; ++i) {
        const std::string p = "decoder.prediction.dec_rnn.lstm.";
        LstmLayer l;
        NEMOTRON_TRY(l.inputWeights, b.matrix(fmt::format("{}ih_l{}.weight", p, i), hidden, 4 * hidden));
        NEMOTRON_TRY(l.hiddenWeights, b.matrix(fmt::format("{}hh_l{}.weight", p, i), hidden, 4 * hidden));
        NEMOTRON_TRY(l.inputBias, b.floats(fmt::format("{}ih_l{}.bias", p, i), {4 * hidden}));
        NEMOTRON_TRY(l.hiddenBias, b.floats(fmt::format("{}hh_l{}.bias", p, i), {4 * hidden}));
        lstm.push_back(l);
    }
    NEMOTRON_TRY(jointEncoder, b.matrix("joint.enc.weight", d, joint));
    NEMOTRON_TRY(jointEncoderBias, b.floats("joint.enc.bias", {joint}));
    NEMOTRON_TRY(jointPredictor, b.matrix("joint.pred.weight", hidden, joint));
    NEMOTRON_TRY(jointPredictorBias, b.floats("joint.pred.bias", {joint}));
    NEMOTRON_TRY(jointOutput, b.matrix("joint.joint_net.2.weight", joint, vocab));
    NEMOTRON_TRY(jointOutputBias, b.floats("joint.joint_net.2.bias", {vocab}));
    return {};
}

}  // namespace quorlane
