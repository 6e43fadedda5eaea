#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "base/ComputePool.hpp"
#include "conformer/NemotronModel.hpp"

namespace quorlane::NemotronKernels {

// out[r][o] = sum_i in[r][i] * W[o][i] (+ bias[o]) for `rows` input rows, on 8-bit integers
// (the inputs rounded to Q8_0 blocks of their own); output features spread over the pool.
void multiply(ComputePool& pool, const float* in, std::size_t rows, const NemotronQ8Matrix& weights, float* out,
              std::span<const float> bias = {});

// Over `width` features, biased variance, eps 1e-5; `out` may be `in`.
void layerNorm(const float* in, float* out, std::size_t width, std::span<const float> weight, std::span<const float> bias);

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }
inline float swish(float x) { return x * sigmoid(x); }

}  // namespace quorlane::NemotronKernels
