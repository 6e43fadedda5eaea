#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorlane {

class ComputePool;

// Float rows quantised for the int8 products: 32-wide blocks, each with its own scale
// (largest magnitude / 127) and the signed values, -127…127, with each block's values added up.
class Q8Activations {
public:
    // `columns` must be a multiple of 32.
    void quantize(const float* rows, std::size_t count, std::size_t columns, std::size_t stride,
                  ComputePool* pool = nullptr);

    std::size_t rows() const { return rows_; }
    std::size_t columns() const { return columns_; }
    const std::int8_t* values() const { return values_.data(); }
    const float* scales() const { return scales_.data(); }
    const std::int32_t* sums() const { return sums_.data(); }

private:
    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    std::vector<std::int8_t> values_;
    std::vector<float> scales_;
    std::vector<std::int32_t> sums_;
};

// A Q8_0 weight matrix inside the model file's bytes (owned by whoever read them): `rows` output features of `columns` inputs,
// each row `columns / 32` blocks of an f16 scale and 32 int8 values.
struct Q8Matrix {
    const std::byte* data = nullptr;
    std::size_t rows = 0;
    std::size_t columns = 0;

    // out[f * ldOut + r] = bias[r] + x_f . W_r for every activation row, the rows spread over
    // the pool's threads (`pool` may be null for the calling thread alone).
    void multiply(const Q8Activations& x, float* out, std::size_t ldOut, const float* bias,
                  ComputePool* pool) const;
    // Quantises `count` rows of x first.
    void multiply(const float* x, std::size_t count, std::size_t stride, float* out, std::size_t ldOut,
                  const float* bias, Q8Activations& scratch, ComputePool* pool) const;
    // Row r as floats (for checks and the references).
    std::vector<float> row(std::size_t r) const;
};

}  // namespace quorlane
