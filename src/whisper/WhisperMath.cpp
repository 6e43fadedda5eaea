#include "whisper/WhisperMath.hpp"

#include <cblas.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorlane::WhisperMath {

namespace {

blasint blasSize(std::size_t value) { return static_cast<blasint>(value); }

// e^x for x <= 0 to about 1e-7 relative, written so that loops over it vectorise (the library's
// expf is a call per element); below -87 it is 0.
inline float mathExpNonPositive(float x) {
    constexpr float log2e = 1.44269504088896341f;
    constexpr float ln2High = 0.693359375f;
    constexpr float ln2Low = -2.12194440e-4f;
    constexpr float roundingShift = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
    const float clamped = x < -87.0f ? -87.0f : x;
    const float n = (clamped * log2e + roundingShift) - roundingShift;
    const float r = clamped - n * ln2High - n * ln2Low;
    float p = 1.0f / 720;
    p = p * r + 1.0f / 120;
    p = p * r + 1.0f / 24;
    p = p * r + 1.0f / 6;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(n) + 127) << 23;
    const float result = p * std::bit_cast<float>(bits);
    return x < -87.0f ? 0.0f : result;
}

void mathExpShifted(float* __restrict row, std::size_t count, float peak) {
    for (std::size_t c = 0; c < count; ++c) row[c] = mathExpNonPositive(row[c] - peak);
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), vectorisable.
inline float mathErf(float x) {
    const float a = std::abs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float poly =
        t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
    const float magnitude = 1.0f - poly * mathExpNonPositive(-a * a);
    return x < 0 ? -magnitude : magnitude;
}

}  // namespace

void setMatrixThreads(unsigned threads) { openblas_set_num_threads(static_cast<int>(std::max(1u, threads))); }

void multiplyTransposed(const float* a, std::size_t rows, std::size_t inner, const float* b, std::size_t columns,
                        float* out) {
    if (rows == 1) {
        cblas_sgemv(CblasRowMajor, CblasNoTrans, blasSize(columns), blasSize(inner), 1.0f, b, blasSize(inner), a, 1, 0.0f,
                    out, 1);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasSize(rows), blasSize(columns), blasSize(inner), 1.0f, a,
                blasSize(inner), b, blasSize(inner), 0.0f, out, blasSize(columns));
}

void linear(const float* x, std::size_t rows, const WhisperLinear& layer, float* out, ComputePool& pool) {
    const auto inputs = static_cast<std::size_t>(layer.inputs);
    const auto outputs = static_cast<std::size_t>(layer.outputs);
    if (!layer.half.empty())
        layer.half.multiplyTransposed(x, rows, out, pool);
    else
        multiplyTransposed(x, rows, inputs, layer.weight.data(), outputs, out);
    if (layer.bias.empty()) return;
    for (std::size_t r = 0; r < rows; ++r) {
        float* row = out + r * outputs;
        for (std::size_t o = 0; o < outputs; ++o) row[o] += layer.bias[o];
    }
}

void layerNorm(const float* x, std::size_t rows, std::size_t size, const WhisperLayerNorm& norm, float* out,
               ComputePool& pool) {
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const float* in = x + r * size;
            float* row = out + r * size;
            double sum = 0;
            for (std::size_t i = 0; i < size; ++i) sum += in[i];
            const double mean = sum / static_cast<double>(size);
            double squares = 0;
            for (std::size_t i = 0; i < size; ++i) squares += (in[i] - mean) * (in[i] - mean);
            const double scale = 1.0 / std::sqrt(squares / static_cast<double>(size) + 1e-5);
            for (std::size_t i = 0; i < size; ++i)
                row[i] = static_cast<float>((in[i] - mean) * scale) * norm.weight[i] + norm.bias[i];
        }
    });
}

void gelu(float* x, std::size_t count, ComputePool& pool) {
    constexpr std::size_t chunk = 4096;
    pool.parallelFor((count + chunk - 1) / chunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * chunk; i < std::min(count, end * chunk); ++i)
            x[i] = 0.5f * x[i] * (1.0f + mathErf(x[i] * 0.70710678118654752f));
    });
}

void softmaxRows(float* x, std::size_t rows, std::size_t columns, ComputePool& pool) {
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            float* row = x + r * columns;
            float peak = row[0];
            for (std::size_t c = 1; c < columns; ++c) peak = std::max(peak, row[c]);
            mathExpShifted(row, columns, peak);
            double sum = 0;
            for (std::size_t c = 0; c < columns; ++c) sum += row[c];
            const float inverse = static_cast<float>(1.0 / sum);
            for (std::size_t c = 0; c < columns; ++c) row[c] *= inverse;
        }
    });
}

void headAttentionRow(const float* query, std::span<const WhisperHalfMatrix> keys,
                      std::span<const WhisperHalfMatrix> valuesTransposed, float* out, ComputePool& pool,
                      std::vector<float>& scratch) {
    const std::size_t heads = keys.size();
    if (heads == 0) return;
    const std::size_t keyRows = keys[0].rows, headSize = keys[0].columns;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
    scratch.resize(heads * (keyRows + headSize));
    pool.parallelFor(heads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t h = begin; h < end; ++h) {
            float* scaled = scratch.data() + heads * keyRows + h * headSize;
            for (std::size_t i = 0; i < headSize; ++i) scaled[i] = query[h * headSize + i] * scale;
            float* scores = scratch.data() + h * keyRows;
            keys[h].multiplyTransposedRows(scaled, 1, scores, 0, keyRows);
            float peak = scores[0];
            for (std::size_t c = 1; c < keyRows; ++c) peak = std::max(peak, scores[c]);
            mathExpShifted(scores, keyRows, peak);
            double sum = 0;
            for (std::size_t c = 0; c < keyRows; ++c) sum += scores[c];
            const float inverse = static_cast<float>(1.0 / sum);
            for (std::size_t c = 0; c < keyRows; ++c) scores[c] *= inverse;
            valuesTransposed[h].multiplyTransposedRows(scores, 1, out + h * headSize, 0, headSize);
        }
    });
}

void attention(const float* queries, std::size_t queryRows, const float* keys, const float* values, std::size_t keyRows,
               std::size_t state, int heads, std::optional<std::size_t> causalOffset, float* out,
               ComputePool& pool, std::vector<float>& scratch) {
    const std::size_t headSize = state / static_cast<std::size_t>(heads);
    const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
    scratch.resize(queryRows * keyRows);
    float* scores = scratch.data();
    for (int h = 0; h < heads; ++h) {
        const std::size_t column = static_cast<std::size_t>(h) * headSize;
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasSize(queryRows), blasSize(keyRows), blasSize(headSize),
                    scale, queries + column, blasSize(state), keys + column, blasSize(state), 0.0f, scores,
                    blasSize(keyRows));
        if (causalOffset) {
            for (std::size_t r = 0; r < queryRows; ++r)
                for (std::size_t c = *causalOffset + r + 1; c < keyRows; ++c)
                    scores[r * keyRows + c] = -std::numeric_limits<float>::infinity();
        }
        softmaxRows(scores, queryRows, keyRows, pool);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasSize(queryRows), blasSize(headSize), blasSize(keyRows),
                    1.0f, scores, blasSize(keyRows), values + column, blasSize(state), 0.0f, out + column,
                    blasSize(state));
    }
}

}  // namespace quorlane::WhisperMath
