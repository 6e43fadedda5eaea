#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "base/ComputePool.hpp"
#include "whisper/WhisperModel.hpp"

namespace quorlane {

// The numeric building blocks of the encoder and decoder, over row-major float matrices.
namespace WhisperMath {

// Makes OpenBLAS compute on the calling thread only, once for the process: the compute pool owns
// the cores and splits each product among its threads, so no OpenBLAS worker spins against them.
// Every product of this library calls it first.
void matrixProductsOnCallingThread();

// out[rows][outputs] = x[rows][inputs] · weightᵀ + bias. Half-precision weights of many rows are
// widened into `widened` (kept by the caller and reused) for the matrix library.
void linear(const float* x, std::size_t rows, const WhisperLinear& layer, float* out, ComputePool& pool,
            std::vector<float>* widened = nullptr);
// The products of a few input rows (a decoder step's tokens) with several layers, handed out to
// the pool's threads as one piece of work: each task's output is x[rows][inputs] · weightᵀ + bias,
// passed through the GELU where `gelu` is set. Layers in half precision are cut into slices of
// output rows shared among the threads; others, and many input rows, go through `linear`.
struct LinearTask {
    const float* x = nullptr;
    const WhisperLinear* layer = nullptr;
    float* out = nullptr;
    bool gelu = false;
};
void linearTogether(std::size_t rows, std::initializer_list<LinearTask> tasks, ComputePool& pool);
// Normalises each row of `size` values (epsilon 1e-5), then scales and shifts it.
void layerNorm(const float* x, std::size_t rows, std::size_t size, const WhisperLayerNorm& norm, float* out,
               ComputePool& pool);
// The exact (erf) Gaussian error linear unit, in place.
void gelu(float* x, std::size_t count, ComputePool& pool);
// The same on the calling thread.
void gelu(float* x, std::size_t count);
// Numerically stable softmax of each row, in place; -infinity entries get 0.
void softmaxRows(float* x, std::size_t rows, std::size_t columns, ComputePool& pool);

// Scaled dot-product attention with `heads` heads over rows of `state` values. Query row i sees
// every key row, or with `causalOffset` only the rows up to causalOffset + i.
void attention(const float* queries, std::size_t queryRows, const float* keys, const float* values, std::size_t keyRows,
               std::size_t state, int heads, std::optional<std::size_t> causalOffset, float* out,
               ComputePool& pool, std::vector<float>& scratch);

// Attention of one query row of `state` values over keys and values kept per head in half
// precision: `keys[h]` is [keyRows][headSize], `valuesTransposed[h]` is [headSize][keyRows]. Each
// head is one task; no matrix library call, so nothing is repacked per row.
void headAttentionRow(const float* query, std::span<const WhisperHalfMatrix> keys,
                      std::span<const WhisperHalfMatrix> valuesTransposed, float* out, ComputePool& pool,
                      std::vector<float>& scratch);

// out[rows][columns] = a[rows][inner] · bᵀ where b is [columns][inner]: from tiledFromRows rows
// on in tiles of rows by columns, below that in slices of columns, shared among the pool's threads.
constexpr std::size_t tiledFromRows = 128;
void multiplyTransposed(const float* a, std::size_t rows, std::size_t inner, const float* b, std::size_t columns,
                        float* out, ComputePool& pool);

}  // namespace WhisperMath

}  // namespace quorlane
