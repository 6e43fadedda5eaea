/*
 * Turns a parsed GGUF file into checked weights: the hyper-parameters are read first, the expected
 * dims follow from them, and the tensors are looked up by name through one ConformerTensorReader.
 * That reader keeps the first fault and answers later lookups with nothing, so checked() can run
 * down its list of names and test for failure at the end. Q8_0 matrices and the position table
 * point into the file's buffer, so the GgufFile moves into the result once the lookups are done
 * and has to live as long as they do.
 */
#include "conformer/ConformerWeights.hpp"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "base/HalfFloat.hpp"
#include "conformer/ConformerKernels.hpp"

namespace quorlane {

namespace {

// Dims {3, 3, 1} read "[3, 3, 1]" in a fault message.
std::string conformerDims(const std::vector<std::uint64_t>& dims) {
    std::string text = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
    return text + "]";
}

// A value outside these cases is undefined behaviour, so a type added to the enum needs its case
// here. GgufFile::parseStore lets only the type numbers 0, 1 and 8 through.
const char* ggufTypeName(GgufTensorType type) {
    switch (type) {
        case GgufTensorType::f32: return "F32";
        case GgufTensorType::f16: return "F16";
        case GgufTensorType::q8_0: return "Q8_0";
    }
    std::unreachable();
}

// Looks tensors up, checks them and remembers the first fault.
class ConformerTensorReader {
public:
    // Only refers to the file, so no lookup may follow once the file has been moved away.
    explicit ConformerTensorReader(const GgufFile& file) : file_(file) {}

    const std::string& failure() const { return failure_; }
    // A tensor of another type makes a file of another kind than this reader reads, not a damaged one.
    ModelFileError error() const {
        return typeMismatch_ ? ModelFileError::unsupportedType(failure_) : ModelFileError::format(failure_);
    }

    const GgufTensor* find(const std::string& name, std::vector<std::uint64_t> dims, GgufTensorType type) {
        // After a fault the lookups return null at once, so callers can go on without testing each
        // result.
        if (!failure_.empty()) return nullptr;
        const auto* tensor = file_.tensor(name);
        if (tensor == nullptr) return fail("the tensor " + name + " is missing");
        if (tensor->type != type) {
            // Reached only while no fault is recorded, so the flag always belongs to the message
            // that error() reports.
            typeMismatch_ = true;
            return fail(name + " is " + ggufTypeName(tensor->type) + "; expected " + ggufTypeName(type));
        }
        // Dims are in GGUF order, fastest-varying first: a matrix of 512 inputs and 2048 outputs
        // is {512, 2048}. The number of dims has to match too.
        if (tensor->dims != dims)
            return fail(name + " has dims " + conformerDims(tensor->dims) + ", expected " + conformerDims(dims));
        return tensor;
    }

    // An F32 or F16 tensor as floats (F16 where `half`), every value finite.
    std::vector<float> floats(const std::string& name, std::vector<std::uint64_t> dims, bool half = false) {
        const auto* tensor = find(name, std::move(dims), half ? GgufTensorType::f16 : GgufTensorType::f32);
        if (tensor == nullptr) return {};
        std::vector<float> values(tensor->elementCount());
        if (half) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                std::uint16_t bits;
                std::memcpy(&bits, tensor->bytes.data() + 2 * i, 2);
                values[i] = halfToFloat(bits);
            }
        } else {
            // The type check in find() makes the tensor's length four bytes per element, which is
            // just what the vector holds.
            std::memcpy(values.data(), tensor->bytes.data(), values.size() * 4);
        }
        for (const float v : values)
            if (!std::isfinite(v)) {
                fail(name + " holds a value that is not finite");
                return {};
            }
        return values;
    }

    // An F32 tensor used where it lies (the file's copy is 64-byte aligned): checked, not copied.
    bool finite(const std::string& name, std::vector<std::uint64_t> dims) {
        const auto* tensor = find(name, std::move(dims), GgufTensorType::f32);
        if (tensor == nullptr) return false;
        for (std::size_t i = 0; i < tensor->bytes.size(); i += 4) {
            float v;
            std::memcpy(&v, tensor->bytes.data() + i, 4);
            if (!std::isfinite(v)) {
                fail(name + " holds a value that is not finite");
                return false;
            }
        }
        return true;
    }

    // A Q8_0 matrix of `rows` outputs over `columns` inputs, every block scale finite.
    Q8Matrix matrix(const std::string& name, std::uint64_t columns, std::uint64_t rows) {
        const auto* tensor = find(name, {columns, rows}, GgufTensorType::q8_0);
        if (tensor == nullptr) return {};
        // A block is 34 bytes: a half-float scale, then 32 signed bytes. A matrix of 64 columns
        // and 10 rows has 20 blocks, or 680 bytes.
        const auto blocks = tensor->bytes.size() / 34;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::uint16_t bits;
            std::memcpy(&bits, tensor->bytes.data() + b * 34, 2);
            // A half float with all five exponent bits set is an infinity or a NaN; 1.0 is 0x3c00
            // and passes.
            if ((bits & 0x7c00u) == 0x7c00u) {
                fail(name + " holds a block scale that is not finite");
                return {};
            }
        }
        return {tensor->bytes.data(), rows, columns};
    }

    // Returns nullptr so that find() can record a fault and return null in one statement. Other
    // callers use it for the message alone.
    std::nullptr_t fail(std::string text) {
        if (failure_.empty()) failure_ = std::move(text);
        return nullptr;
    }

private:
    const GgufFile& file_;
    std::string failure_;
    bool typeMismatch_ = false;
};

}  // namespace

std::expected<ConformerWeights, ModelFileError> ConformerWeights::load(const std::filesystem::path& path,
                                                                      std::stop_token stop, ReadDigest* digest) {
    auto file = GgufFile::open(path, std::move(stop), digest);
    if (!file) return std::unexpected(std::move(file.error()));
    return load(std::move(*file));
}

std::expected<ConformerWeights, ModelFileError> ConformerWeights::load(GgufFile file) {
    // Taken before the move, as the catch block can no longer ask the file for it.
    const auto bytes = file.fileSize();
    try {
        return checked(std::move(file));
    } catch (const std::bad_alloc&) {
        return std::unexpected(ModelFileError::resource("not enough memory to unpack the model's weights", bytes));
    }
}

std::expected<ConformerWeights, ModelFileError> ConformerWeights::checked(GgufFile file) {
    auto hyper = ConformerHyperParameters::read(file);
    if (!hyper) return std::unexpected(ModelFileError::format(std::move(hyper.error())));
    ConformerWeights w;
    w.hyper_ = std::move(*hyper);
    const auto& p = w.hyper_;
    ConformerTensorReader r(file);
    const auto d = static_cast<std::uint64_t>(p.dModel);
    const auto c = static_cast<std::uint64_t>(p.subsamplingChannels);
    // A real FFT of nFFT points has nFFT / 2 + 1 distinct bins, 257 for 512.
    const auto bins = static_cast<std::uint64_t>(p.nFFT / 2 + 1);

    if (file.tensor("preprocessor.fb") != nullptr) {
        w.melFilters_ = r.floats("preprocessor.fb", {bins, static_cast<std::uint64_t>(p.features)});
        for (const float v : w.melFilters_)
            if (v < 0) r.fail("preprocessor.fb holds a negative weight");
    } else {
        r.fail("the mel filterbank (preprocessor.fb) is missing");
    }
    // Relative positions run from posEmbMaxLen - 1 down to its negative, so a length of 5000 takes
    // 9999 rows.
    const auto posRows = static_cast<std::uint64_t>(2 * p.posEmbMaxLen - 1);
    if (r.finite("encoder.pos_enc.pe", {d, posRows}))
        w.positionTable_ = reinterpret_cast<const float*>(file.tensor("encoder.pos_enc.pe")->bytes.data());

    auto& s = w.subsampling_;
    const std::string pre = "encoder.pre_encode.";
    // Kernels are stored as F16 and widened, biases as F32. Depthwise kernels have one input
    // channel for each output channel; the 1 x 1 pointwise kernels mix all c channels.
    s.conv0 = r.floats(pre + "conv.0.weight", {3, 3, 1, c}, true);
    s.conv0Bias = r.floats(pre + "conv.0.bias", {c});
    s.depthwise1 = r.floats(pre + "conv.2.weight", {3, 3, 1, c}, true);
    s.depthwise1Bias = r.floats(pre + "conv.2.bias", {c});
    s.pointwise1 = r.floats(pre + "conv.3.weight", {1, 1, c, c}, true);
    s.pointwise1Bias = r.floats(pre + "conv.3.bias", {c});
    s.depthwise2 = r.floats(pre + "conv.5.weight", {3, 3, 1, c}, true);
    s.depthwise2Bias = r.floats(pre + "conv.5.bias", {c});
    s.pointwise2 = r.floats(pre + "conv.6.weight", {1, 1, c, c}, true);
    s.pointwise2Bias = r.floats(pre + "conv.6.bias", {c});
    // Channels and remaining frequency bands are flattened into one input row: 256 channels of 10
    // bands make 2560 columns, projected to the model width.
    s.out = r.matrix(pre + "out.weight", c * static_cast<std::uint64_t>(p.subsampledFeatures()), d);
    s.outBias = r.floats(pre + "out.bias", {d});

    const auto ff = static_cast<std::uint64_t>(p.dFF);
    const auto heads = static_cast<std::uint64_t>(p.heads);
    const auto k = static_cast<std::uint64_t>(p.convKernel);
    const auto norm = [&](const std::string& name) {
        return ConformerNorm{r.floats(name + ".weight", {d}), r.floats(name + ".bias", {d})};
    };
    // Stops after the first layer with a fault, since the lookups of the remaining layers would
    // come back empty.
    for (int i = 0; i < p.layers && r.failure().empty(); ++i) {
        const std::string e = "encoder.layers." + std::to_string(i) + ".";
        ConformerLayerWeights layer;
        layer.feedForward1Norm = norm(e + "norm_feed_forward1");
        layer.feedForward1Up = r.matrix(e + "feed_forward1.linear1.weight", d, ff);
        layer.feedForward1Down = r.matrix(e + "feed_forward1.linear2.weight", ff, d);
        layer.attentionNorm = norm(e + "norm_self_att");
        layer.query = r.matrix(e + "self_attn.linear_q.weight", d, d);
        layer.key = r.matrix(e + "self_attn.linear_k.weight", d, d);
        layer.value = r.matrix(e + "self_attn.linear_v.weight", d, d);
        layer.output = r.matrix(e + "self_attn.linear_out.weight", d, d);
        layer.position = r.matrix(e + "self_attn.linear_pos.weight", d, d);
        // Head width varies fastest: a model width of 512 with 8 heads gives 8 rows of 64.
        layer.positionBiasU = r.floats(e + "self_attn.pos_bias_u", {d / heads, heads});
        layer.positionBiasV = r.floats(e + "self_attn.pos_bias_v", {d / heads, heads});
        layer.convolutionNorm = norm(e + "norm_conv");
        // Gives 2 * d channels while pointwise2 takes d, because the gated linear unit between
        // them halves the count.
        layer.pointwise1 = r.matrix(e + "conv.pointwise_conv1.weight", d, 2 * d);
        layer.depthwise = r.floats(e + "conv.depthwise_conv.weight", {k, 1, d}, true);
        auto bnWeight = r.floats(e + "conv.batch_norm.weight", {d});
        auto bnBias = r.floats(e + "conv.batch_norm.bias", {d});
        // Both kinds of normalisation keep their weight and bias under the batch_norm names; only
        // a real batch norm has running statistics to fold in.
        if (p.convNorm == ConformerHyperParameters::ConvNorm::batchNorm) {
            const auto mean = r.floats(e + "conv.batch_norm.running_mean", {d});
            const auto variance = r.floats(e + "conv.batch_norm.running_var", {d});
            // After a fault some of these vectors are empty, and indexing them would read out of
            // bounds.
            if (r.failure().empty()) {
                layer.convNormScale.resize(d);
                layer.convNormShift.resize(d);
                for (std::size_t j = 0; j < d; ++j) {
                    if (variance[j] < 0) r.fail(e + "conv.batch_norm.running_var holds a negative variance");
                    // (x - mean) / sqrt(variance + 1e-5) * weight + bias becomes x * scale +
                    // shift. Weight 2, bias 1, mean 3 and variance 4 give a scale of about 1 and a
                    // shift of about -2. The clamp keeps the root defined for a negative variance,
                    // whose load fails anyway.
                    layer.convNormScale[j] = bnWeight[j] / std::sqrt(std::max(variance[j], 0.0f) + 1e-5f);
                    layer.convNormShift[j] = bnBias[j] - mean[j] * layer.convNormScale[j];
                }
            }
        } else {
            layer.convNormScale = std::move(bnWeight);
            layer.convNormShift = std::move(bnBias);
        }
        layer.pointwise2 = r.matrix(e + "conv.pointwise_conv2.weight", d, d);
        layer.feedForward2Norm = norm(e + "norm_feed_forward2");
        layer.feedForward2Up = r.matrix(e + "feed_forward2.linear1.weight", d, ff);
        layer.feedForward2Down = r.matrix(e + "feed_forward2.linear2.weight", ff, d);
        layer.outputNorm = norm(e + "norm_out");
        w.layers_.push_back(std::move(layer));
    }

    auto& t = w.transducer_;
    const auto vocab = static_cast<std::uint64_t>(p.vocabSize);
    const auto hidden = static_cast<std::uint64_t>(p.predHidden);
    const auto joint = static_cast<std::uint64_t>(p.jointDim);
    t.embedding = r.floats("decoder.prediction.embed.weight", {static_cast<std::uint64_t>(p.predEmbedDim), vocab}, true);
    for (int l = 0; l < p.predLayers; ++l) {
        const std::string lstm = "decoder.prediction.dec_rnn.lstm.";
        const auto n = std::to_string(l);
        // The 4 * hidden rows hold the three gates and the candidate cell, one block of `hidden`
        // rows for each.
        t.inputWeights.push_back(r.matrix(lstm + "ih_l" + n + ".weight", hidden, 4 * hidden));
        t.hiddenWeights.push_back(r.matrix(lstm + "hh_l" + n + ".weight", hidden, 4 * hidden));
        auto bias = r.floats(lstm + "ih_l" + n + ".bias", {4 * hidden});
        const auto other = r.floats(lstm + "hh_l" + n + ".bias", {4 * hidden});
        // Both biases enter the same sum in an LSTM step, so adding them once here saves an
        // addition per step: 0.5 and -0.25 become 0.25. The double bound covers either vector
        // being empty after a fault.
        for (std::size_t j = 0; j < bias.size() && j < other.size(); ++j) bias[j] += other[j];
        t.gateBiases.push_back(std::move(bias));
    }
    t.jointEncoder = r.matrix("joint.enc.weight", d, joint);
    t.jointEncoderBias = r.floats("joint.enc.bias", {joint});
    t.jointPredictor = r.matrix("joint.pred.weight", hidden, joint);
    t.jointPredictorBias = r.floats("joint.pred.bias", {joint});
    const auto outputs = static_cast<std::uint64_t>(p.jointOutputs());
    t.jointOutput = r.matrix("joint.joint_net.2.weight", joint, outputs);
    t.jointOutputBias = r.floats("joint.joint_net.2.bias", {outputs});
    // The one test that covers the lookups above; nothing built from an empty result gets past it.
    if (!r.failure().empty()) return std::unexpected(r.error());
    // Comes after the last use of `r`, which refers to `file`. The move hands over ownership of
    // the buffer without moving its bytes, so the matrices and the position table stay valid.
    w.file_ = std::move(file);
    return w;
}

}  // namespace quorlane
