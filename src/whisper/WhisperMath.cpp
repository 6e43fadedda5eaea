#include "whisper/WhisperMath.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorlane::WhisperMath {

namespace {

blasint blasSize(std::size_t value) { return static_cast<blasint>(value); }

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

void linear(const float* x, std::size_t rows, const WhisperLinear& layer, float* out) {
    const auto inputs = static_cast<std::size_t>(layer.inputs);
    const auto outputs = static_cast<std::size_t>(layer.outputs);
    multiplyTransposed(x, rows, inputs, layer.weight.data(), outputs, out);
    if (layer.bias.empty()) return;
    for (std::size_t r = 0; r < rows; ++r) {
        float* row = out + r * outputs;
        for (std::size_t o = 0; o < outputs; ++o) row[o] += layer.bias[o];
    }
}

void layerNorm(const float* x, std::size_t rows, std::size_t size, const WhisperLayerNorm& norm, float* out,
               WhisperComputePool& pool) {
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

void gelu(float* x, std::size_t count, WhisperComputePool& pool) {
    constexpr std::size_t chunk = 4096;
    pool.parallelFor((count + chunk - 1) / chunk, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * chunk; i < std::min(count, end * chunk); ++i)
            x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
    });
}

void softmaxRows(float* x, std::size_t rows, std::size_t columns, WhisperComputePool& pool) {
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            float* row = x + r * columns;
            const float peak = *std::max_element(row, row + columns);
            double sum = 0;
            for (std::size_t c = 0; c < columns; ++c) {
                row[c] = std::exp(row[c] - peak);
                sum += row[c];
            }
            const float inverse = static_cast<float>(1.0 / sum);
            for (std::size_t c = 0; c < columns; ++c) row[c] *= inverse;
        }
    });
}

void attention(const float* queries, std::size_t queryRows, const float* keys, const float* values, std::size_t keyRows,
               std::size_t state, int heads, std::optional<std::size_t> causalOffset, float* out,
               WhisperComputePool& pool, std::vector<float>& scratch) {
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
