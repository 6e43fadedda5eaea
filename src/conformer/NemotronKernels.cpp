#include "conformer/NemotronKernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorlane::NemotronKernels {

namespace {

constexpr std::size_t blockBytes = 34;

struct QuantizedRow {
    std::vector<float> scales;
    std::vector<std::int8_t> values;
};

// One input row rounded to blocks of 32 with a scale each (largest magnitude to 127).
void quantize(const float* in, std::size_t width, float* scales, std::int8_t* values) {
    for (std::size_t b = 0; b < width / 32; ++b) {
        float peak = 0;
        for (std::size_t i = 0; i < 32; ++i) peak = std::max(peak, std::fabs(in[32 * b + i]));
        const float scale = peak / 127.0f;
        scales[b] = scale;
        const float inverse = scale > 0 ? 1.0f / scale : 0.0f;
        for (std::size_t i = 0; i < 32; ++i)
            values[32 * b + i] = static_cast<std::int8_t>(std::lrintf(in[32 * b + i] * inverse));
    }
}

float weightScale(const std::byte* block) {
    std::uint16_t bits;
    std::memcpy(&bits, block, 2);
    return halfToFloat(bits);
}

float dotPortable(const std::byte* row, const float* scales, const std::int8_t* values, std::size_t blocks) {
    float sum = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto* block = row + b * blockBytes;
        const auto* weights = reinterpret_cast<const std::int8_t*>(block + 2);
        std::int32_t acc = 0;
        for (std::size_t i = 0; i < 32; ++i) acc += static_cast<std::int32_t>(weights[i]) * values[32 * b + i];
        sum += static_cast<float>(acc) * scales[b] * weightScale(block);
    }
    return sum;
}

__attribute__((target("avx2,fma,f16c"))) float dotAvx2(const std::byte* row, const float* scales,
                                                         const std::int8_t* values, std::size_t blocks) {
    __m256 acc = _mm256_setzero_ps();
    const __m256i ones = _mm256_set1_epi16(1);
    for (std::size_t b = 0; b < blocks; ++b) {
        const auto* block = row + b * blockBytes;
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 2));
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 32 * b));
        const __m256i products = _mm256_maddubs_epi16(_mm256_sign_epi8(x, x), _mm256_sign_epi8(w, x));
        const __m256i sums = _mm256_madd_epi16(products, ones);
        std::uint16_t bits;
        std::memcpy(&bits, block, 2);
        const float scale = _cvtsh_ss(bits) * scales[b];
        acc = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums), _mm256_set1_ps(scale), acc);
    }
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    const __m128 quarter = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(quarter, _mm_shuffle_ps(quarter, quarter, 1)));
}

bool hasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                                  __builtin_cpu_supports("f16c");
    return available;
}

}  // namespace

void multiply(NemotronComputePool& pool, const float* in, std::size_t rows, const NemotronQ8Matrix& weights, float* out,
              std::span<const float> bias) {
    const std::size_t blocks = weights.columns / 32;
    thread_local std::vector<float> scales;
    thread_local std::vector<std::int8_t> values;
    scales.resize(rows * blocks);
    values.resize(rows * weights.columns);
    for (std::size_t r = 0; r < rows; ++r)
        quantize(in + r * weights.columns, weights.columns, scales.data() + r * blocks, values.data() + r * weights.columns);
    const float* scaleData = scales.data();
    const std::int8_t* valueData = values.data();
    const bool avx2 = hasAvx2();
    const std::size_t rowBytes = blocks * blockBytes;
    pool.parallelFor(weights.rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t o = begin; o < end; ++o) {
            const std::byte* row = weights.blocks + o * rowBytes;
            const float add = bias.empty() ? 0.0f : bias[o];
            for (std::size_t r = 0; r < rows; ++r) {
                const float* s = scaleData + r * blocks;
                const std::int8_t* v = valueData + r * weights.columns;
                out[r * weights.rows + o] = (avx2 ? dotAvx2(row, s, v, blocks) : dotPortable(row, s, v, blocks)) + add;
            }
        }
    });
}

void layerNorm(const float* in, float* out, std::size_t width, std::span<const float> weight, std::span<const float> bias) {
    double mean = 0;
    for (std::size_t i = 0; i < width; ++i) mean += in[i];
    mean /= static_cast<double>(width);
    double variance = 0;
    for (std::size_t i = 0; i < width; ++i) variance += (in[i] - mean) * (in[i] - mean);
    variance /= static_cast<double>(width);
    const auto inverse = static_cast<float>(1.0 / std::sqrt(variance + 1e-5));
    const auto m = static_cast<float>(mean);
    for (std::size_t i = 0; i < width; ++i) out[i] = (in[i] - m) * inverse * weight[i] + bias[i];
}

}  // namespace quorlane::NemotronKernels
