#include "conformer/NemotronStreamingEncoder.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "conformer/NemotronKernels.hpp"

namespace quorlane {

namespace {

constexpr std::size_t nemotronMelHistory = 9;  // mel frames before a chunk that its first output reaches

std::size_t nemotronStage(std::size_t length) { return length / 2 + 1; }
std::size_t nemotronStage3(std::size_t length) { return nemotronStage(nemotronStage(nemotronStage(length))); }

// A 3x3 stride-2 convolution of one plane, padded 2 before and 1 after on both axes so that
// output o sees inputs 2o - 2 … 2o (causal in time).
void nemotronCausalConvolution(const float* in, std::size_t rows, std::size_t columns, const float* kernel, float bias,
                       float* out) {
    const std::size_t outRows = nemotronStage(rows), outColumns = nemotronStage(columns);
    for (std::size_t r = 0; r < outRows; ++r)
        for (std::size_t c = 0; c < outColumns; ++c) {
            float sum = bias;
            for (std::size_t kr = 0; kr < 3; ++kr) {
                const std::size_t ir = 2 * r + kr;
                if (ir < 2 || ir - 2 >= rows) continue;
                for (std::size_t kc = 0; kc < 3; ++kc) {
                    const std::size_t ic = 2 * c + kc;
                    if (ic < 2 || ic - 2 >= columns) continue;
                    sum += kernel[kr * 3 + kc] * in[(ir - 2) * columns + ic - 2];
                }
            }
            out[r * outColumns + c] = sum;
        }
}

}  // namespace

bool NemotronStreamingEncoder::isTrainedRightContext(int rightContext) {
    return rightContext == 13 || rightContext == 6 || rightContext == 1 || rightContext == 0;
}

NemotronStreamingEncoder::NemotronStreamingEncoder(std::shared_ptr<const NemotronModel> model, int rightContext,
                                                   ComputePool& pool)
    : model_(std::move(model)),
      right_(rightContext),
      pool_(pool),
      d_(static_cast<std::size_t>(model_->hyper.dModel)),
      left_(static_cast<std::size_t>(model_->hyper.leftContext)),
      maxFrames_(static_cast<std::size_t>(rightContext) + 1) {
    const auto& h = model_->hyper;
    const std::size_t count = left_ + 2 * static_cast<std::size_t>(right_) + 1;
    const auto centre = static_cast<std::ptrdiff_t>(h.positionalRows - 1) / 2;
    std::vector<float> table(count * d_);
    for (std::size_t i = 0; i < count; ++i) {
        const std::ptrdiff_t relative = static_cast<std::ptrdiff_t>(i) - right_;
        const auto row = static_cast<std::size_t>(centre - relative);
        std::copy_n(model_->positional.data() + row * d_, d_, table.data() + i * d_);
    }
    positions_.resize(model_->layers.size());
    for (std::size_t l = 0; l < positions_.size(); ++l) {
        positions_[l].resize(count * d_);
        NemotronKernels::multiply(pool_, table.data(), count, model_->layers[l].position, positions_[l].data());
    }
    reset();
}

void NemotronStreamingEncoder::reset() {
    mel_.clear();
    melStart_ = melTotal_ = melEncoded_ = emitted_ = cached_ = 0;
    const auto kernel = static_cast<std::size_t>(model_->hyper.convKernel);
    caches_.assign(model_->layers.size(), LayerCache{std::vector<float>(left_ * d_, 0.0f),
                                                     std::vector<float>(left_ * d_, 0.0f),
                                                     std::vector<float>((kernel - 1) * d_, 0.0f)});
}

std::vector<float> NemotronStreamingEncoder::push(std::span<const float> mel) {
    mel_.insert(mel_.end(), mel.begin(), mel.end());
    melTotal_ += mel.size() / static_cast<std::size_t>(model_->hyper.features);
    std::vector<float> out;
    for (;;) {
        const std::size_t needed = melEncoded_ == 0 ? 1 + 8 * static_cast<std::size_t>(right_) : melEncoded_ + 8 * maxFrames_;
        if (melTotal_ < needed) break;
        auto frames = encodeChunk(needed);
        out.insert(out.end(), frames.begin(), frames.end());
    }
    return out;
}

std::vector<float> NemotronStreamingEncoder::flush() {
    if (melTotal_ <= melEncoded_) return {};
    return encodeChunk(melTotal_);
}

std::vector<float> NemotronStreamingEncoder::subsample(std::span<const float> mel, std::size_t frames) {
    const auto& m = *model_;
    const auto features = static_cast<std::size_t>(m.hyper.features);
    const auto channels = static_cast<std::size_t>(m.hyper.subsamplingChannels);
    std::size_t rows = frames, columns = features;
    // Planes [channel][time][frequency].
    std::vector<float> planes(channels * nemotronStage(rows) * nemotronStage(columns));
    pool_.parallelFor(channels, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            float* out = planes.data() + c * nemotronStage(rows) * nemotronStage(columns);
            nemotronCausalConvolution(mel.data(), rows, columns, m.conv0.data() + 9 * c, m.conv0Bias[c], out);
            for (std::size_t i = 0; i < nemotronStage(rows) * nemotronStage(columns); ++i) out[i] = std::max(out[i], 0.0f);
        }
    });
    rows = nemotronStage(rows);
    columns = nemotronStage(columns);
    const std::vector<float>* depthwise[2] = {&m.dw1, &m.dw2};
    const std::vector<float>* pointwise[2] = {&m.pw1, &m.pw2};
    const std::span<const float> depthwiseBias[2] = {m.dw1Bias, m.dw2Bias};
    const std::span<const float> pointwiseBias[2] = {m.pw1Bias, m.pw2Bias};
    for (int s = 0; s < 2; ++s) {
        const std::size_t area = nemotronStage(rows) * nemotronStage(columns);
        std::vector<float> reduced(channels * area);
        pool_.parallelFor(channels, [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c)
                nemotronCausalConvolution(planes.data() + c * rows * columns, rows, columns, depthwise[s]->data() + 9 * c,
                                  depthwiseBias[s][c], reduced.data() + c * area);
        });
        std::vector<float> mixed(channels * area);
        pool_.parallelFor(channels, [&](std::size_t begin, std::size_t end) {
            for (std::size_t o = begin; o < end; ++o) {
                float* out = mixed.data() + o * area;
                std::fill_n(out, area, pointwiseBias[s][o]);
                const float* weights = pointwise[s]->data() + o * channels;
                for (std::size_t i = 0; i < channels; ++i) {
                    const float w = weights[i];
                    const float* in = reduced.data() + i * area;
                    for (std::size_t k = 0; k < area; ++k) out[k] += w * in[k];
                }
                for (std::size_t k = 0; k < area; ++k) out[k] = std::max(out[k], 0.0f);
            }
        });
        planes = std::move(mixed);
        rows = nemotronStage(rows);
        columns = nemotronStage(columns);
    }
    const std::size_t width = channels * columns;
    std::vector<float> flat(rows * width);
    for (std::size_t t = 0; t < rows; ++t)
        for (std::size_t c = 0; c < channels; ++c)
            std::copy_n(planes.data() + (c * rows + t) * columns, columns, flat.data() + t * width + c * columns);
    std::vector<float> out(rows * d_);
    NemotronKernels::multiply(pool_, flat.data(), rows, m.subsamplingOut, out.data(), m.subsamplingOutBias);
    if (m.hyper.xscaling) {
        const float scale = std::sqrt(static_cast<float>(d_));
        for (float& v : out) v *= scale;
    }
    return out;
}

std::vector<float> NemotronStreamingEncoder::encodeChunk(std::size_t end) {
    const auto features = static_cast<std::size_t>(model_->hyper.features);
    const std::size_t start = melEncoded_;
    const std::size_t from = start >= nemotronMelHistory ? start - nemotronMelHistory : 0;
    assert(from >= melStart_);
    const std::span<const float> input(mel_.data() + (from - melStart_) * features, (end - from) * features);
    std::vector<float> sub = subsample(input, end - from);
    // With a full history the first 2 outputs repeat frames already given out; near the start
    // the chunk is subsampled from frame 0 and only its new frames are kept.
    const std::size_t produced = sub.size() / d_;
    const std::size_t frames = std::min(nemotronStage3(end) - emitted_, produced);
    std::vector<float> x(sub.end() - static_cast<std::ptrdiff_t>(frames * d_), sub.end());

    for (std::size_t l = 0; l < model_->layers.size(); ++l) layer(l, x, frames);

    cached_ = std::min(left_, cached_ + frames);
    emitted_ += frames;
    melEncoded_ = end;
    const std::size_t keepFrom = end >= nemotronMelHistory ? end - nemotronMelHistory : 0;
    if (keepFrom > melStart_) {
        mel_.erase(mel_.begin(), mel_.begin() + static_cast<std::ptrdiff_t>((keepFrom - melStart_) * features));
        melStart_ = keepFrom;
    }
    return x;
}

void NemotronStreamingEncoder::layer(std::size_t index, std::vector<float>& x, std::size_t frames) {
    namespace k = NemotronKernels;
    const auto& w = model_->layers[index];
    auto& cache = caches_[index];
    const std::size_t d = d_;
    const auto ff = static_cast<std::size_t>(model_->hyper.feedForward);
    std::vector<float> normed(frames * d), hidden(frames * std::max(ff, 2 * d)), delta(frames * d);

    const auto feedForward = [&](std::span<const float> normWeight, std::span<const float> normBias,
                                 const NemotronQ8Matrix& up, const NemotronQ8Matrix& down) {
        for (std::size_t t = 0; t < frames; ++t) k::layerNorm(x.data() + t * d, normed.data() + t * d, d, normWeight, normBias);
        k::multiply(pool_, normed.data(), frames, up, hidden.data());
        for (std::size_t i = 0; i < frames * ff; ++i) hidden[i] = k::swish(hidden[i]);
        k::multiply(pool_, hidden.data(), frames, down, delta.data());
        for (std::size_t i = 0; i < frames * d; ++i) x[i] += 0.5f * delta[i];
    };

    feedForward(w.ff1NormWeight, w.ff1NormBias, w.ff1Up, w.ff1Down);

    for (std::size_t t = 0; t < frames; ++t) k::layerNorm(x.data() + t * d, normed.data() + t * d, d, w.attNormWeight, w.attNormBias);
    attention(index, normed, frames, delta.data());
    for (std::size_t i = 0; i < frames * d; ++i) x[i] += delta[i];

    // Convolution module: pointwise, GLU, causal depthwise over [cache; chunk], norm, swish, pointwise.
    for (std::size_t t = 0; t < frames; ++t) k::layerNorm(x.data() + t * d, normed.data() + t * d, d, w.convNormWeight, w.convNormBias);
    k::multiply(pool_, normed.data(), frames, w.pointwise1, hidden.data());
    const auto kernel = static_cast<std::size_t>(model_->hyper.convKernel);
    const std::size_t history = kernel - 1;
    std::vector<float> gated((history + frames) * d);
    std::copy(cache.conv.begin(), cache.conv.end(), gated.begin());
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < d; ++c)
            gated[(history + t) * d + c] = hidden[t * 2 * d + c] * k::sigmoid(hidden[t * 2 * d + d + c]);
    std::copy(gated.end() - static_cast<std::ptrdiff_t>(history * d), gated.end(), cache.conv.begin());
    std::vector<float> convolved(frames * d);
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < d; ++c) {
            float sum = 0;
            const float* taps = w.depthwise.data() + c * kernel;
            for (std::size_t j = 0; j < kernel; ++j) sum += taps[j] * gated[(t + j) * d + c];
            convolved[t * d + c] = sum;
        }
    for (std::size_t t = 0; t < frames; ++t) {
        float* row = convolved.data() + t * d;
        k::layerNorm(row, row, d, w.convLayerNormWeight, w.convLayerNormBias);
        for (std::size_t c = 0; c < d; ++c) row[c] = k::swish(row[c]);
    }
    k::multiply(pool_, convolved.data(), frames, w.pointwise2, delta.data());
    for (std::size_t i = 0; i < frames * d; ++i) x[i] += delta[i];

    feedForward(w.ff2NormWeight, w.ff2NormBias, w.ff2Up, w.ff2Down);

    for (std::size_t t = 0; t < frames; ++t) k::layerNorm(x.data() + t * d, x.data() + t * d, d, w.outNormWeight, w.outNormBias);
}

void NemotronStreamingEncoder::attention(std::size_t index, const std::vector<float>& normed, std::size_t frames, float* out) {
    namespace k = NemotronKernels;
    const auto& w = model_->layers[index];
    auto& cache = caches_[index];
    const std::size_t d = d_;
    const auto heads = static_cast<std::size_t>(model_->hyper.heads);
    const std::size_t dk = d / heads;
    const std::size_t keys = left_ + frames;

    std::vector<float> q(frames * d), keyRows(keys * d), valueRows(keys * d);
    std::copy(cache.keys.begin(), cache.keys.end(), keyRows.begin());
    std::copy(cache.values.begin(), cache.values.end(), valueRows.begin());
    k::multiply(pool_, normed.data(), frames, w.query, q.data());
    k::multiply(pool_, normed.data(), frames, w.key, keyRows.data() + left_ * d);
    k::multiply(pool_, normed.data(), frames, w.value, valueRows.data() + left_ * d);

    // Key slot j holds absolute frame emitted - left + j; query i is frame emitted + i.
    const auto chunk = [this](std::ptrdiff_t frame) { return frame / static_cast<std::ptrdiff_t>(maxFrames_); };
    const std::ptrdiff_t reach = static_cast<std::ptrdiff_t>(left_ / maxFrames_);
    const std::size_t firstValid = left_ - cached_;
    const float scale = 1.0f / std::sqrt(static_cast<float>(dk));
    const auto& positions = positions_[index];
    std::vector<float> mixed(frames * d);
    pool_.parallelFor(heads * frames, [&](std::size_t begin, std::size_t end) {
        std::vector<float> scores(keys), withU(dk), withV(dk);
        for (std::size_t job = begin; job < end; ++job) {
            const std::size_t h = job / frames, i = job % frames;
            const float* qi = q.data() + i * d + h * dk;
            for (std::size_t e = 0; e < dk; ++e) {
                withU[e] = qi[e] + w.posBiasU[h * dk + e];
                withV[e] = qi[e] + w.posBiasV[h * dk + e];
            }
            const auto queryFrame = static_cast<std::ptrdiff_t>(emitted_ + i);
            float peak = -INFINITY;
            for (std::size_t j = 0; j < keys; ++j) {
                const auto keyFrame = static_cast<std::ptrdiff_t>(emitted_ + j) - static_cast<std::ptrdiff_t>(left_);
                const std::ptrdiff_t gap = chunk(queryFrame) - chunk(keyFrame);
                if (j < firstValid || keyFrame < 0 || gap < 0 || gap > reach) {
                    scores[j] = -INFINITY;
                    continue;
                }
                const float* kj = keyRows.data() + j * d + h * dk;
                // Relative position (left + i) - j, stored from -R on.
                const std::size_t row = left_ + i + static_cast<std::size_t>(right_) - j;
                const float* pj = positions.data() + row * d + h * dk;
                float content = 0, position = 0;
                for (std::size_t e = 0; e < dk; ++e) {
                    content += withU[e] * kj[e];
                    position += withV[e] * pj[e];
                }
                scores[j] = (content + position) * scale;
                peak = std::max(peak, scores[j]);
            }
            float* target = mixed.data() + i * d + h * dk;
            std::fill_n(target, dk, 0.0f);
            if (peak == -INFINITY) continue;
            float total = 0;
            for (std::size_t j = 0; j < keys; ++j) {
                scores[j] = scores[j] == -INFINITY ? 0.0f : std::exp(scores[j] - peak);
                total += scores[j];
            }
            for (std::size_t j = 0; j < keys; ++j) {
                if (scores[j] == 0) continue;
                const float p = scores[j] / total;
                const float* vj = valueRows.data() + j * d + h * dk;
                for (std::size_t e = 0; e < dk; ++e) target[e] += p * vj[e];
            }
        }
    });
    k::multiply(pool_, mixed.data(), frames, w.output, out);

    std::copy(keyRows.end() - static_cast<std::ptrdiff_t>(left_ * d), keyRows.end(), cache.keys.begin());
    std::copy(valueRows.end() - static_cast<std::ptrdiff_t>(left_ * d), valueRows.end(), cache.values.begin());
}

}  // namespace quorlane
