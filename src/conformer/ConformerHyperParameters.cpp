/*
 * Reads a speech model's metadata keys into one parameter struct, and gives back either a fully
 * checked struct or the text of the first problem met. Keys are read in groups (encoder, front
 * end, transducer head, vocabulary, durations), and the recorded failure is tested after each
 * group, before its values are combined. That order matters: a key that failed leaves its field at
 * the default, often 0, which the later divisions and comparisons must not see. Optional keys fall
 * back to a default when absent, but a present key with a bad value is still an error.
 */
#include "conformer/ConformerHyperParameters.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>

#include "conformer/GgufFile.hpp"

namespace quorlane {

namespace {

// Reads an unsigned key into [low, high].
[[nodiscard]]
std::expected<int, std::string> boundedKey(const GgufFile& file, std::string_view key, std::int64_t low,
                                           std::int64_t high) {
    // The bounds are tested on the 64-bit value, so the narrowing cast below loses nothing as long
    // as the caller's limits fit an int.
    const auto value = file.integerValue(key);
    if (!value) return std::unexpected(value.error());
    if (*value < low || *value > high)
        return std::unexpected(std::string(key) + " = " + std::to_string(*value) + " is out of range");
    return static_cast<int>(*value);
}

// Only an absent key gives the fallback; a key that is present goes through booleanValue, and an
// error from there is passed on instead of being hidden by the default.
[[nodiscard]]
std::expected<bool, std::string> optionalBoolean(const GgufFile& file, std::string_view key, bool fallback) {
    if (file.value(key) == nullptr) return fallback;
    return file.booleanValue(key);
}

}  // namespace

std::expected<ConformerHyperParameters, std::string> ConformerHyperParameters::read(const GgufFile& file) {
    ConformerHyperParameters p;
    std::string failure;
    // Keeps the first failure and ignores every result after it, so a run of reads needs one check
    // at its end. The reads themselves still run, and `into` is left untouched on failure; nothing
    // may rely on it until `failure` has been found empty.
    const auto take = [&failure](auto result, auto& into) {
        if (!failure.empty()) return;
        if (!result) failure = result.error();
        else into = *result;
    };
    std::string architecture;
    take(file.stringValue("general.architecture"), architecture);
    // With the key unreadable the string is empty, and this message would hide the real cause; the
    // recorded failure is returned after the encoder group instead.
    if (failure.empty() && architecture != "asr") return std::unexpected("not a speech model (architecture " + architecture + ")");
    std::string head;
    take(file.stringValue("asr.head_type"), head);
    if (failure.empty() && head != "tdt" && head != "rnnt") return std::unexpected("unsupported head type " + head);
    // Anything but "tdt" becomes rnnt here. That also happens after a failed read, but then the
    // function returns an error before the head is used.
    p.head = head == "tdt" ? Head::tdt : Head::rnnt;

    take(boundedKey(file, "asr.encoder.d_model", 32, 4096), p.dModel);
    take(boundedKey(file, "asr.encoder.n_layers", 1, 64), p.layers);
    take(boundedKey(file, "asr.encoder.n_heads", 1, 64), p.heads);
    take(boundedKey(file, "asr.encoder.d_ff", 32, 16384), p.dFF);
    take(boundedKey(file, "asr.encoder.conv_kernel_size", 1, 63), p.convKernel);
    // Only 8 passes, which matches the three halving stages that subsampledFeatures() and
    // subsampledLength() apply.
    take(boundedKey(file, "asr.encoder.subsampling_factor", 8, 8), p.subsamplingFactor);
    take(boundedKey(file, "asr.encoder.subsampling_conv_channels", 1, 1024), p.subsamplingChannels);
    take(boundedKey(file, "asr.encoder.feat_in", 8, 512), p.featIn);
    take(file.booleanValue("asr.encoder.xscaling"), p.xscaling);
    take(boundedKey(file, "asr.encoder.pos_emb_max_len", 16, 100000), p.posEmbMaxLen);
    // Must come before the width checks: heads may still be 0 after a failed read, and the
    // remainder below would divide by it.
    if (!failure.empty()) return std::unexpected(failure);
    // Widths must fill whole 32-value blocks, the unit of the int8 kernels, and each head must get
    // an even share. A dModel of 1024 with 8 heads gives 128 per head and passes; 96 with 32 heads
    // gives 3, which is odd, and is refused.
    if (p.dModel % p.heads != 0 || p.dModel % 32 != 0 || p.dFF % 32 != 0 || (p.dModel / p.heads) % 2 != 0)
        return std::unexpected(std::string("the encoder widths do not divide into heads and blocks"));
    if (p.convKernel % 2 == 0) return std::unexpected(std::string("the convolution kernel is not odd"));
    if (p.subsamplingChannels * p.subsampledFeatures() > 16384)
        return std::unexpected(std::string("the subsampling output is implausibly wide"));
    // An absent key counts as no biases. An unreadable one is refused with the same message as a
    // true one.
    if (const auto bias = optionalBoolean(file, "asr.encoder.use_bias", false); !bias || *bias)
        return std::unexpected(std::string("encoder biases are not supported"));
    // Both layout keys may be absent; one that is present has to name the block layout, since the
    // kernels step through weights in 34-byte blocks.
    for (const auto* key : {"asr.encoder.q8_layout", "asr.encoder.qkv_q8_layout"}) {
        if (file.value(key) == nullptr) continue;
        const auto layout = file.stringValue(key);
        if (!layout || *layout != "block_q8_0") return std::unexpected(std::string("unsupported weight layout in ") + key);
    }
    // These values stand when a key is absent: batch norm, no causal context and regular
    // attention.
    std::string convNorm = "batch_norm", context = "None", style = "regular";
    if (file.value("asr.encoder.conv_norm") != nullptr) take(file.stringValue("asr.encoder.conv_norm"), convNorm);
    if (file.value("asr.encoder.conv_context") != nullptr) take(file.stringValue("asr.encoder.conv_context"), context);
    if (file.value("asr.encoder.att_context_style") != nullptr)
        take(file.stringValue("asr.encoder.att_context_style"), style);
    if (!failure.empty()) return std::unexpected(failure);
    if (convNorm != "batch_norm" && convNorm != "layer_norm") return std::unexpected("unsupported conv_norm " + convNorm);
    if (style != "regular" && style != "chunked_limited") return std::unexpected("unsupported att_context_style " + style);
    p.convNorm = convNorm == "batch_norm" ? ConvNorm::batchNorm : ConvNorm::layerNorm;
    p.causal = context == "causal";
    p.chunkedLimited = style == "chunked_limited";
    // An absent key leaves the struct's own default in place, so the offline contexts stay at -1.
    // Their lower bound is -1 for the same reason: a file may state "unlimited" outright.
    const auto optionalInt = [&](std::string_view key, std::int64_t low, std::int64_t high, int& into) {
        if (file.value(key) != nullptr) take(boundedKey(file, key, low, high), into);
    };
    optionalInt("asr.encoder.train_left_ctx", 0, 10000, p.trainLeftContext);
    optionalInt("asr.encoder.train_right_ctx", 0, 10000, p.trainRightContext);
    optionalInt("asr.encoder.offline_left_ctx", -1, 10000, p.offlineLeftContext);
    optionalInt("asr.encoder.offline_right_ctx", -1, 10000, p.offlineRightContext);

    take(boundedKey(file, "asr.preprocessor.sample_rate", 16000, 16000), p.sampleRate);
    take(boundedKey(file, "asr.preprocessor.n_fft", 16, 4096), p.nFFT);
    take(boundedKey(file, "asr.preprocessor.features", 8, 512), p.features);
    double window = 0, stride = 0;
    take(file.realValue("asr.preprocessor.window_size"), window);
    take(file.realValue("asr.preprocessor.window_stride"), stride);
    std::string normalize = "per_feature";
    if (file.value("asr.preprocessor.normalize") != nullptr) take(file.stringValue("asr.preprocessor.normalize"), normalize);
    // The converter writes 0.97 when the config has no value; absent here means the same.
    double preemph = 0.97;
    if (file.value("asr.preprocessor.preemph") != nullptr) take(file.realValue("asr.preprocessor.preemph"), preemph);
    take(optionalBoolean(file, "asr.preprocessor.stft_center_window", true), p.centredWindow);
    take(optionalBoolean(file, "asr.preprocessor.hann_periodic", false), p.periodicHann);
    bool maskInvalid = true;
    take(optionalBoolean(file, "asr.preprocessor.mask_invalid_frames", true), maskInvalid);
    if (!failure.empty()) return std::unexpected(failure);
    // The finiteness tests are needed because a NaN makes every one of the range comparisons false
    // and would slip through them.
    if (!std::isfinite(window) || !std::isfinite(stride) || !std::isfinite(preemph) || window <= 0 || stride <= 0 ||
        window > 1 || stride > 1 || preemph < 0 || preemph >= 1)
        return std::unexpected(std::string("the front end's window, hop or pre-emphasis is out of range"));
    // Seconds become samples by rounding, not truncating, so a product just under a whole number
    // is not cut short: 0.025 s at 16000 Hz is 400 samples and 0.01 s is 160.
    p.windowLength = static_cast<int>(std::lround(window * p.sampleRate));
    p.hop = static_cast<int>(std::lround(stride * p.sampleRate));
    p.preemphasis = static_cast<float>(preemph);
    // The mel transform halves its way down to single values, so it needs a power of two, and the
    // window must fit inside it or its offset would go negative. A positive stride can still round
    // to a hop of 0: 0.00001 s is 0.16 samples.
    if (!std::has_single_bit(static_cast<unsigned>(p.nFFT)) || p.windowLength > p.nFFT || p.hop <= 0 || p.windowLength <= 0)
        return std::unexpected(std::string("the front end's FFT size, window and hop do not fit together"));
    if (p.features != p.featIn) return std::unexpected(std::string("the front end's mel bins differ from the encoder's input"));
    // "NA" and "None" both switch normalisation off; an absent key means per-feature.
    if (normalize != "per_feature" && normalize != "NA" && normalize != "None")
        return std::unexpected("unsupported feature normalisation " + normalize);
    p.perFeatureNormalisation = normalize == "per_feature";

    take(boundedKey(file, "asr.rnnt.vocab_size", 2, 65536), p.vocabSize);
    take(boundedKey(file, "asr.rnnt.blank_id", 0, 65535), p.blankId);
    take(boundedKey(file, "asr.rnnt.pred_embed_dim", 32, 4096), p.predEmbedDim);
    take(boundedKey(file, "asr.rnnt.pred_hidden", 32, 4096), p.predHidden);
    take(boundedKey(file, "asr.rnnt.pred_num_layers", 1, 8), p.predLayers);
    take(boundedKey(file, "asr.rnnt.joint_dim", 32, 4096), p.jointDim);
    if (file.value("asr.rnnt.max_symbols_per_step") != nullptr)
        take(boundedKey(file, "asr.rnnt.max_symbols_per_step", 1, 100), p.maxSymbolsPerStep);
    if (!failure.empty()) return std::unexpected(failure);
    if (file.value("asr.rnnt.num_prompts") != nullptr) {
        const auto prompts = file.integerValue("asr.rnnt.num_prompts");
        if (!prompts || *prompts != 0) return std::unexpected(std::string("language prompts are not supported"));
    }
    // Token ids below the blank index the vocabulary directly: with a vocabSize of 1025 the blank
    // is 1024 and the pieces are 0 to 1023.
    if (p.blankId != p.vocabSize - 1) return std::unexpected(std::string("the blank is not the last token"));
    if (p.predEmbedDim != p.predHidden || p.predHidden % 32 != 0 || p.jointDim % 32 != 0)
        return std::unexpected(std::string("the prediction network's widths do not fit together"));

    const auto* vocab = file.value("asr.tokenizer.vocab");
    // get_if gives null when the value holds another type, so a vocabulary of the wrong type is
    // reported like a missing one.
    const auto* pieces = vocab != nullptr ? std::get_if<std::vector<std::string>>(vocab) : nullptr;
    if (pieces == nullptr) return std::unexpected(std::string("the vocabulary (asr.tokenizer.vocab) is missing"));
    // The stored pieces leave out the blank, hence the one added: 1024 pieces go with a vocabSize
    // of 1025.
    if (static_cast<int>(pieces->size()) + 1 != p.vocabSize)
        return std::unexpected(std::string("the vocabulary does not match the token count"));
    p.vocabulary = *pieces;

    // An rnnt head skips this and keeps `durations` empty, so jointOutputs() is then just
    // vocabSize. With five durations and 1025 tokens it is 1030.
    if (p.head == Head::tdt) {
        const auto* durations = file.value("asr.tdt.durations");
        const auto* values = durations != nullptr ? std::get_if<std::vector<std::int64_t>>(durations) : nullptr;
        if (values == nullptr || values->empty() || values->size() > 32)
            return std::unexpected(std::string("a TDT model without its durations (asr.tdt.durations)"));
        for (const auto d : *values) {
            if (d < 0 || d > 100) return std::unexpected(std::string("a TDT duration is out of range"));
            p.durations.push_back(static_cast<int>(d));
        }
        // A duration of 0 is allowed beside others, but a list of zeros alone could never advance
        // through the frames: 0, 1, 2 passes and 0, 0 does not.
        if (std::ranges::none_of(p.durations, [](int d) { return d > 0; }))
            return std::unexpected(std::string("no TDT duration moves forward"));
    }
    return p;
}

}  // namespace quorlane
