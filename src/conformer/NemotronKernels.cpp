/*
 * Provides the matrix product on 8-bit weights and the layer normalisation used on float features.
 */
#include "conformer/NemotronKernels.hpp"

#include <cmath>

#include "conformer/Q8Matrix.hpp"

namespace quorlane::NemotronKernels {

void multiply(ComputePool& pool, const float* in, std::size_t rows, const NemotronQ8Matrix& weights, float* out,
              std::span<const float> bias) {
    // One scratch per calling thread, reused between calls, so callers on different threads do not
    // share it.
    thread_local Q8Activations scratch;
    const Q8Matrix matrix{weights.blocks, weights.rows, weights.columns};
    matrix.multiply(in, rows, weights.columns, out, weights.rows, bias.empty() ? nullptr : bias.data(), scratch, &pool);
}

void layerNorm(const float* in, float* out, std::size_t width, std::span<const float> weight, std::span<const float> bias) {
    double mean = 0;
    for (std::size_t i = 0; i < width; ++i) mean += in[i];
    mean /= static_cast<double>(width);
    double variance = 0;
    // Mean and variance are complete before the first write, which is what lets `out` be `in`. For
    // {1, 3} the mean is 2 and the variance 1, giving about -1 and 1 before weight and bias.
    for (std::size_t i = 0; i < width; ++i) variance += (in[i] - mean) * (in[i] - mean);
    variance /= static_cast<double>(width);
    const auto inverse = static_cast<float>(1.0 / std::sqrt(variance + 1e-5));
    const auto m = static_cast<float>(mean);
    for (std::size_t i = 0; i < width; ++i) out[i] = (in[i] - m) * inverse * weight[i] + bias[i];
}

}  // namespace quorlane::NemotronKernels
