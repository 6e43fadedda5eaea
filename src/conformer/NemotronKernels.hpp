#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "conformer/NemotronComputePool.hpp"
#include "conformer/NemotronModel.hpp"

namespace quorlane::NemotronKernels {

// An IEEE 754 half-precision value widened to a float, subnormals, infinities and NaN included.
inline float halfToFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1fu;
    std::uint32_t mantissa = half & 0x3ffu;
    if (exponent == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
    if (mantissa == 0) return std::bit_cast<float>(sign);
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        --exponent;
    }
    return std::bit_cast<float>(sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13));
}

// out[r][o] = sum_i in[r][i] * W[o][i] (+ bias[o]) for `rows` input rows; the inputs are rounded
// to Q8_0 blocks of their own so the products run on 8-bit integers. Output rows are spread over
// the pool.
void multiply(NemotronComputePool& pool, const float* in, std::size_t rows, const NemotronQ8Matrix& weights, float* out,
              std::span<const float> bias = {});

void layerNorm(const float* in, float* out, std::size_t width, std::span<const float> weight, std::span<const float> bias);

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
inline float swish(float x) { return x * sigmoid(x); }

}  // namespace quorlane::NemotronKernels
