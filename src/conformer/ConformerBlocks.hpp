#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "conformer/Q8Matrix.hpp"

namespace quorlane {

class ComputePool;
struct ConformerHyperParameters;
struct ConformerLayerWeights;
struct ConformerNorm;
class ConformerWeights;

// Which keys a query may attend. Queries sit at absolute positions queryOffset + i, keys at 0…K-1.
struct ConformerAttentionWindow {
    int queryOffset = 0;
    // Chunked-limited attention: a query sees keys of its own chunk and `leftChunks` before it.
    int chunkFrames = 0;  // 0: no chunking
    int leftChunks = 0;
    // A band instead (regular style with limits): keys in [q - left, q + right]; -1 unlimited.
    int leftLimit = -1;
    int rightLimit = -1;
    // Keys before this one are not there yet (an unfilled cache).
    int firstValidKey = 0;

    // The keys query `query` may attend among keys 0…keyCount-1: [first, last), empty when last <= first.
    std::pair<int, int> keyRange(int query, int keyCount) const;
    // The offline window of a model: its offline context, chunked or banded as it was trained.
    static ConformerAttentionWindow offline(const ConformerHyperParameters& hyper);
};

// What one layer of a streaming encoder carries from chunk to chunk. Keys and values are kept
// projected, and the relative positions projected once, so a chunk multiplies only its own rows.
struct ConformerLayerCache {
    // The projected keys and values of the last `history` frames before this chunk, oldest first,
    // with room after them for a chunk's own (`capacity` rows in all), as the attention reads
    // them: keys head by head (heads x capacity x head width), values transposed (heads x head
    // width x capacity).
    std::size_t history = 0, capacity = 0;
    std::vector<float> keys, values;
    std::vector<float> convolution;   // the last kernel-1 GLU rows (the causal convolution's history)
    // linear_pos of positionRows for the largest key count a chunk brings, head by head
    // (heads x 2K-1 rows x head width), as the attention reads it.
    std::vector<float> positions;
};

// The attention's buffers of one pool thread (its slot).
struct ConformerSlotScratch {
    std::vector<float> content, position, attended;
};

// Buffers an encoder reuses from layer to layer and, kept by its owner, from clip to clip: each
// keeps its largest size, so a steady clip allocates nothing and touches no new page. Every
// buffer is written before it is read, so nothing of an earlier clip shows through.
struct ConformerScratch {
    std::vector<float> normed, wide, narrow, query, key, value, positions, projected, headsOut;
    std::vector<float> attended, ownKeys, ownValues, positionHeads, queryU, queryV, gated, taps;
    std::vector<std::pair<int, int>> seen;
    std::vector<ConformerSlotScratch> slots;
    Q8Activations activations;
};

// The FastConformer's building blocks, written for any number of frames and for keys and
// convolution context that come from a cache, so offline and streaming encoders share them.
namespace ConformerBlocks {

// Runs `work(begin, end)` over [0, count) on the pool's threads (or inline without one).
void parallel(ComputePool* pool, std::size_t count, std::size_t grain,
              const std::function<void(std::size_t, std::size_t)>& work);

// LayerNorm over `width` features of each row (eps 1e-5); `out` may be `x`.
void layerNorm(const float* x, std::size_t rows, std::size_t width, const float* weight, const float* bias, float* out,
               ComputePool* pool);

// residual += 0.5 * Down(Swish(Up(x))) over `rows` normalised rows.
void feedForward(const Q8Matrix& up, const Q8Matrix& down, const float* normed, std::size_t rows, float* residual,
                 ConformerScratch& scratch, ComputePool* pool);

// Relative-position multi-head self-attention: queries, keys and values from `rows` normalised
// rows, the keys and values preceded by the cache's when there is one (which then moves on by
// `rows`); out (rows x dModel) = linear_out of the attended values.
void relPositionAttention(const ConformerLayerWeights& layer, const ConformerHyperParameters& hyper,
                          const float* positionTable, const float* normed, std::size_t rows,
                          ConformerLayerCache* cache, const ConformerAttentionWindow& window, float* out,
                          ConformerScratch& scratch, ComputePool* pool);

// The convolution module over `rows` normalised rows: pointwise, GLU, depthwise, norm, Swish,
// pointwise. Causal models pad kernel-1 rows on the left: from `cache` when it is given (the
// last kernel-1 GLU rows before these, updated in place to the new last rows), zeros otherwise.
// Other models pad symmetrically with zeros.
void convolution(const ConformerLayerWeights& layer, const ConformerHyperParameters& hyper, const float* normed,
                 std::size_t rows, std::span<float> cache, float* out, ConformerScratch& scratch,
                 ComputePool* pool);

// Sizes (and touches) the buffers an offline pass over `rows` rows uses on a pool of `threads`,
// so that pass maps no new memory.
void reserve(const ConformerHyperParameters& hyper, std::size_t rows, std::size_t threads, ConformerScratch& scratch);

// One conformer layer in place over `rows` rows of x; `cache` serves streaming (null offline).
void layer(const ConformerLayerWeights& layer, const ConformerHyperParameters& hyper, const float* positionTable,
           float* x, std::size_t rows, ConformerLayerCache* cache, const ConformerAttentionWindow& window,
           ConformerScratch& scratch, ComputePool* pool);

// The cache a streaming layer starts from: `history` zero key and value rows (masked until
// filled), a zero convolution history, and the positions for up to `chunkRows` new rows.
ConformerLayerCache streamingCache(const ConformerLayerWeights& layer, const ConformerHyperParameters& hyper,
                                   const float* positionTable, std::size_t history, std::size_t chunkRows,
                                   ConformerScratch& scratch, ComputePool* pool);

// The relative positional embedding rows for positions keyCount-1 down to -(keyCount-1), from the
// table where it reaches and the sinusoid formula beyond it.
void positionRows(const float* table, int maxLength, int width, std::size_t keyCount, float* out);

// The subsampling stack over `frames` mel rows (time-major): (subsampled frames) x dModel, the
// output projection and xscaling included. Computed in slices of time to bound the memory.
std::vector<float> subsample(const ConformerWeights& weights, const float* mel, int frames, ConformerScratch& scratch,
                             ComputePool* pool);
// The same into `out` (resized; its storage reused).
void subsample(const ConformerWeights& weights, const float* mel, int frames, ConformerScratch& scratch,
               ComputePool* pool, std::vector<float>& out);

}  // namespace ConformerBlocks

}  // namespace quorlane
