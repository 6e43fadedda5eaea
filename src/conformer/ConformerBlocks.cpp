/*
 * Runs a Conformer encoder's arithmetic on rows of floats: subsample turns mel frames into fewer
 * rows of dModel features, and layer then takes such rows through feed-forward, attention,
 * convolution and a second feed-forward, changing them in place. Intermediate results live in a
 * ConformerScratch whose buffers are reused from step to step, so a result has to be consumed
 * before the next step that writes the same buffer. For streaming, streamingCache prepares a
 * layer's state, and every call of layer with it moves that state on, so chunks must be passed in
 * order and one cache must serve one layer of one stream.
 */
#include "conformer/ConformerBlocks.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "base/ComputePool.hpp"
#include "conformer/ConformerHyperParameters.hpp"
#include "conformer/ConformerKernels.hpp"
#include "conformer/ConformerWeights.hpp"

namespace quorlane {

namespace {

// For a very negative x the exponential overflows to infinity and the result is 0, not NaN.
inline float blockSigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Scratch buffers keep their largest size: shrinking one and growing it again (the convolution's
// buffers are half the feed-forward's) would zero the new part every layer.
void blockReserve(std::vector<float>& buffer, std::size_t size) {
    // Buffers can therefore be longer than the current rows need, so loops must count rows
    // themselves and not use size(). Growing may move the data: take pointers after the last
    // reservation of a buffer.
    if (buffer.size() < size) buffer.resize(size);
}

// Dot products of each row of `a` with each row of `b` over `length` floats: out[i * ldOut + j] is
// row i of `a` with row j of `b`. Strides count floats, which lets callers pass rows that lie
// inside wider ones.
void blockDots(const float* a, std::size_t aRows, std::size_t aStride, const float* b, std::size_t bRows,
               std::size_t bStride, std::size_t length, float* out, std::size_t ldOut) {
    FloatDotArgs args{a, aRows, aStride, b, bRows, bStride, length, out, ldOut};
    ConformerKernels::active().floatDots(args);
}

// Rows [first, first + count) of one subsampling stage, each `width` positions of `channels`,
// in a buffer of the scratch.
struct SubsamplingRows {
    int first = 0;
    int count = 0;
    int width = 0;
    float* data = nullptr;

    // `row` counts from the start of the stage, not of the buffer, and must lie in [first, first +
    // count). With first 8, width 40 and 4 channels, row 10 at position 3 starts at float (2 * 40
    // + 3) * 4 = 332.
    const float* at(int row, int position, int channels) const {
        return data + (static_cast<std::size_t>(row - first) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(position)) * static_cast<std::size_t>(channels);
    }
};

// As ConformerBlocks::parallel, with the slot (below the pool's thread count) of the thread that
// runs each slice, for its own buffers.
void blockParallelSlots(ComputePool* pool, std::size_t count,
                        const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
    if (count == 0) return;
    if (pool == nullptr || pool->threadCount() == 1 || count == 1) {
        work(0, count, 0);
        return;
    }
    // There are at most as many slices as threads, and the first `extra` slices take one item
    // more: 10 items on 4 threads become [0,3), [3,6), [6,8) and [8,10). Buffers must be chosen by
    // slot and not by slice, as one thread may run several slices.
    const std::size_t slices = std::min<std::size_t>(pool->threadCount(), count);
    pool->forEachPiece(slices, [&](std::size_t slice, std::size_t slot) {
        const std::size_t base = count / slices;
        const std::size_t extra = count % slices;
        const std::size_t begin = slice * base + std::min(slice, extra);
        work(begin, begin + base + (slice < extra ? 1 : 0), slot);
    });
}

// The input rows a strided stage needs for output rows [first, last), within [0, length).
std::pair<int, int> subsamplingInputs(int first, int last, int pad, int length) {
    // Output row t of a 3-tap stage with stride 2 reads inputs 2t - pad to 2t - pad + 2. With pad
    // 1, outputs [16, 32) need inputs [31, 64), as long as `length` allows it.
    return {std::max(0, 2 * first - pad), std::min(length, 2 * (last - 1) - pad + 3)};
}

// Rows of `heads` * `dk` features laid out head by head: out[(h * count + r) * dk + c].
void blockHeadMajor(const float* rows, std::size_t count, std::size_t heads, std::size_t dk, float* out) {
    // Puts the rows of one head next to each other, so that blockDots can walk them with stride
    // dk. With 2 heads, dk 3 and 4 rows, row 1 of head 1 moves from float 9 to float 15.
    for (std::size_t h = 0; h < heads; ++h)
        for (std::size_t r = 0; r < count; ++r)
            std::memcpy(out + (h * count + r) * dk, rows + r * heads * dk + h * dk, dk * sizeof(float));
}

}  // namespace

// The half-open range of keys that one query may attend to. `query` counts this call's rows, and
// queryOffset turns it into a key index, since keys may start with history. The range stays within
// [0, keyCount) and can be empty, for example when firstValidKey lies past its end.
std::pair<int, int> ConformerAttentionWindow::keyRange(int query, int keyCount) const {
    int first = std::max(0, firstValidKey);
    int last = keyCount;
    const int q = queryOffset + query;
    if (chunkFrames > 0) {
        // Its own chunk and `leftChunks` before it.
        const int chunk = q / chunkFrames;
        // With chunkFrames 4 and leftChunks 2, query position 13 is in chunk 3 and sees keys [4,
        // 16): every query of a chunk gets the same range, later frames of its own chunk included.
        first = std::max(first, (chunk - leftChunks) * chunkFrames);
        last = std::min(last, (chunk + 1) * chunkFrames);
    } else {
        // A negative limit means no limit on that side. With leftLimit 3 and rightLimit 2,
        // position 10 sees keys [7, 13); the + 1 makes the end exclusive.
        if (leftLimit >= 0) first = std::max(first, q - leftLimit);
        if (rightLimit >= 0) last = std::min(last, q + rightLimit + 1);
    }
    return {first, last};
}

ConformerAttentionWindow ConformerAttentionWindow::offline(const ConformerHyperParameters& hyper) {
    ConformerAttentionWindow window;
    // Both contexts must be known for chunks: a right context of -1 would give chunkFrames 0 and a
    // division by zero on the next line.
    if (hyper.chunkedLimited && hyper.offlineLeftContext >= 0 && hyper.offlineRightContext >= 0) {
        // A chunk is a frame plus its right context, and the left context is rounded down to whole
        // chunks: right 3 and left 10 give chunks of 4 frames with 2 chunks before them.
        window.chunkFrames = hyper.offlineRightContext + 1;
        window.leftChunks = hyper.offlineLeftContext / window.chunkFrames;
    } else {
        window.leftLimit = hyper.offlineLeftContext;
        window.rightLimit = hyper.offlineRightContext;
    }
    return window;
}

namespace ConformerBlocks {

// Runs `work` over [0, count), split over the pool or in one call on the caller's thread. `grain`
// only decides whether to split at all and is not passed on to the pool. Since ranges may run at
// the same time, `work` must write nothing outside its own part.
void parallel(ComputePool* pool, std::size_t count, std::size_t grain,
              const std::function<void(std::size_t, std::size_t)>& work) {
    if (count == 0) return;
    if (pool == nullptr || pool->threadCount() == 1 || count <= grain) {
        work(0, count);
        return;
    }
    pool->parallelFor(count, work);
}

// Normalises each row to mean 0 and variance 1, then applies the learned weight and bias per
// column. `out` may be `x` itself, as layer and convolution use it: the statistics of a row are
// complete before its first write, and a column is read before it is overwritten.
void layerNorm(const float* x, std::size_t rows, std::size_t width, const float* weight, const float* bias, float* out,
               ComputePool* pool) {
    parallel(pool, rows, 4, [&](std::size_t first, std::size_t last) {
        for (std::size_t r = first; r < last; ++r) {
            const float* in = x + r * width;
            float* o = out + r * width;
            // Summed in double, so that small terms are not lost in wide rows.
            double sum = 0;
            for (std::size_t i = 0; i < width; ++i) sum += in[i];
            const auto mean = static_cast<float>(sum / static_cast<double>(width));
            double squares = 0;
            for (std::size_t i = 0; i < width; ++i) squares += (in[i] - mean) * (in[i] - mean);
            // The 1e-5 under the root keeps a row of equal values from dividing by zero; such a
            // row comes out as the bias.
            const auto inverse = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(width) + 1e-5));
            for (std::size_t i = 0; i < width; ++i) o[i] = (in[i] - mean) * inverse * weight[i] + bias[i];
        }
    });
}

// Widens the rows, applies x * sigmoid(x), narrows them again and adds half of the result to
// `residual`. The caller passes already normalised rows in `normed`, which must not be
// scratch.wide or scratch.narrow, as both are overwritten here.
void feedForward(const Q8Matrix& up, const Q8Matrix& down, const float* normed, std::size_t rows, float* residual,
                 ConformerScratch& scratch, ComputePool* pool) {
    // A matrix's `rows` is the number of features it gives out and `columns` the number it takes
    // in, so both widths come from the weights.
    const std::size_t inner = up.rows;
    const std::size_t width = down.rows;
    blockReserve(scratch.wide, rows * inner);
    up.multiply(normed, rows, up.columns, scratch.wide.data(), inner, nullptr, scratch.activations, pool);
    parallel(pool, rows, 4, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first * inner; i < last * inner; ++i) {
            const float v = scratch.wide[i];
            scratch.wide[i] = v * blockSigmoid(v);
        }
    });
    blockReserve(scratch.narrow, rows * width);
    down.multiply(scratch.wide.data(), rows, inner, scratch.narrow.data(), width, nullptr, scratch.activations, pool);
    // Half a step, because layer runs two feed-forwards, one at each end.
    for (std::size_t i = 0; i < rows * width; ++i) residual[i] += 0.5f * scratch.narrow[i];
}

// Writes 2 * keyCount - 1 rows, from relative position keyCount - 1 down to -(keyCount - 1);
// keyCount must be at least 1. Row t of the table stands for position maxLength - 1 - t. With 3
// keys and maxLength 5, the positions 2 to -2 are table rows 2 to 6.
void positionRows(const float* table, int maxLength, int width, std::size_t keyCount, float* out) {
    const auto count = 2 * keyCount - 1;
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t r = 0; r < count; ++r) {
        const long position = static_cast<long>(keyCount) - 1 - static_cast<long>(r);
        const long tableRow = static_cast<long>(maxLength) - 1 - position;
        if (tableRow >= 0 && tableRow < 2L * maxLength - 1) {
            std::memcpy(out + r * w, table + static_cast<std::size_t>(tableRow) * w, w * sizeof(float));
            continue;
        }
        // Positions beyond the table are computed: sine in the even columns, cosine in the odd
        // ones, with slower waves in later pairs. For width 4 and position 1 the angles are 1 and
        // 0.01. The width must be even for the pairs to fill the row.
        for (std::size_t k = 0; k < w / 2; ++k) {
            const double angle = static_cast<double>(position) *
                                 std::exp(static_cast<double>(2 * k) * -(std::log(10000.0) / static_cast<double>(w)));
            out[r * w + 2 * k] = static_cast<float>(std::sin(angle));
            out[r * w + 2 * k + 1] = static_cast<float>(std::cos(angle));
        }
    }
}

// Multi-head attention with relative positions, over T new rows and K keys (history plus the new
// rows). A score is (query + bias U) · key + (query + bias V) · projected position, scaled by 1 /
// sqrt(dk). Projections are quantised products; the scores are then computed per head for blocks
// of four queries. With a cache, the new keys and values are stored behind the history, and the
// cache is shifted once all heads are done.
void relPositionAttention(const ConformerLayerWeights& layer, const ConformerHyperParameters& hyper,
                          const float* positionTable, const float* normed, std::size_t rows,
                          ConformerLayerCache* cache, const ConformerAttentionWindow& window, float* out,
                          ConformerScratch& scratch, ComputePool* pool) {
    const auto d = static_cast<std::size_t>(hyper.dModel);
    const auto heads = static_cast<std::size_t>(hyper.heads);
    // dModel must be a multiple of `heads`: the loops fill heads * dk columns of rows that are d
    // wide.
    const std::size_t dk = d / heads;
    const std::size_t T = rows;
    // A cache without capacity holds no keys or values, but its position table is still used below
    // when there is one.
    const bool cached = cache != nullptr && cache->capacity > 0;
    const std::size_t history = cached ? cache->history : 0;
    const std::size_t K = history + T;
    const std::size_t P = 2 * K - 1;
    assert(!cached || K <= cache->capacity);
    blockReserve(scratch.query, T * d);
    blockReserve(scratch.key, T * d);
    blockReserve(scratch.value, T * d);
    const float* q = scratch.query.data();
    const float* k = scratch.key.data();
    const float* v = scratch.value.data();
    // The three projections of the same rows share one quantisation of them.
    scratch.activations.quantize(normed, T, d, d, pool);
    layer.query.multiply(scratch.activations, scratch.query.data(), d, nullptr, pool);
    layer.key.multiply(scratch.activations, scratch.key.data(), d, nullptr, pool);
    layer.value.multiply(scratch.activations, scratch.value.data(), d, nullptr, pool);
    // Keys head by head and values transposed, `stride` rows a head: the cache's, the new rows
    // after its history, or these rows' alone.
    if (!cached) {
        blockReserve(scratch.ownKeys, K * d);
        blockReserve(scratch.ownValues, K * d);
    }
    // The distance between two heads is the cache's capacity, not K, so a chunk shorter than usual
    // leaves the layout unchanged.
    const std::size_t stride = cached ? cache->capacity : K;
    float* kh = cached ? cache->keys.data() : scratch.ownKeys.data();
    float* vt = cached ? cache->values.data() : scratch.ownValues.data();
    // Keys keep a row per frame, values a row per feature, so that the weighted sum further down
    // is a dot product over frames. With stride 10, history 6 and dk 4, column 2 of head 1 in new
    // row 1 goes to key float (10 + 7) * 4 + 2 = 70 and value float 6 * 10 + 7 = 67.
    for (std::size_t h = 0; h < heads; ++h)
        for (std::size_t i = 0; i < T; ++i)
            for (std::size_t c = 0; c < dk; ++c) {
                kh[(h * stride + history + i) * dk + c] = k[i * d + h * dk + c];
                vt[(h * dk + c) * stride + history + i] = v[i * d + h * dk + c];
            }
    // The projected positions head by head: head h's row r (relative position K-1-r) at
    // ph[(h * phRows + phFirst + r) * dk].
    const float* ph = nullptr;
    std::size_t phRows = P, phFirst = 0;
    if (cache != nullptr && !cache->positions.empty()) {
        // The cached table was made for a larger key count.
        phRows = cache->positions.size() / d;
        // The table's middle row is position 0, so a smaller K uses the rows around it. A table
        // for 10 keys has 19 rows; with K = 8 the part used starts at row 2, which is position 7 =
        // K - 1. K must not exceed the key count the table was made for.
        phFirst = (phRows + 1) / 2 - K;
        ph = cache->positions.data();
    } else {
        blockReserve(scratch.positions, P * d);
        positionRows(positionTable, hyper.posEmbMaxLen, hyper.dModel, K, scratch.positions.data());
        blockReserve(scratch.projected, P * d);
        layer.position.multiply(scratch.positions.data(), P, d, scratch.projected.data(), d, nullptr,
                                scratch.activations, pool);
        blockReserve(scratch.positionHeads, P * d);
        blockHeadMajor(scratch.projected.data(), P, heads, dk, scratch.positionHeads.data());
        ph = scratch.positionHeads.data();
    }

    // Head-major copies of the queries: q + u and q + v per head.
    blockReserve(scratch.queryU, heads * T * dk);
    // Adding the two biases to the query beforehand folds them into the dot products, so content
    // and position scores need one product each.
    blockReserve(scratch.queryV, heads * T * dk);
    float* qu = scratch.queryU.data();
    float* qv = scratch.queryV.data();
    for (std::size_t h = 0; h < heads; ++h)
        for (std::size_t i = 0; i < T; ++i)
            for (std::size_t c = 0; c < dk; ++c) {
                const float value = q[i * d + h * dk + c];
                qu[(h * T + i) * dk + c] = value + layer.positionBiasU[h * dk + c];
                qv[(h * T + i) * dk + c] = value + layer.positionBiasV[h * dk + c];
            }
    // The keys each query sees, the same for every head.
    if (scratch.seen.size() < T) scratch.seen.resize(T);
    const auto* seen = scratch.seen.data();
    for (std::size_t i = 0; i < T; ++i) scratch.seen[i] = window.keyRange(static_cast<int>(i), static_cast<int>(K));

    blockReserve(scratch.headsOut, T * d);
    // Each task is one head with up to four queries. For T = 10 there are 3 blocks a head, the
    // last with 2 queries; task 7 is then head 2, queries 4 to 7.
    const std::size_t blocks = (T + 3) / 4;
    const float scale = 1.0f / std::sqrt(static_cast<float>(dk));
    const auto qOffset = static_cast<std::size_t>(window.queryOffset);
    const std::size_t slots = pool != nullptr ? pool->threadCount() : 1;
    // Grown here, before the threads start: a resize inside a task would move buffers that other
    // threads are using.
    if (scratch.slots.size() < slots) scratch.slots.resize(slots);
    for (std::size_t s = 0; s < slots; ++s) {
        blockReserve(scratch.slots[s].content, 4 * K);
        // Four queries in a row look at K + 3 different positions, as each one shifts the window
        // by one row.
        blockReserve(scratch.slots[s].position, 4 * (K + 3));
        blockReserve(scratch.slots[s].attended, 4 * dk);
    }
    blockParallelSlots(pool, heads * blocks, [&](std::size_t first, std::size_t last, std::size_t slot) {
        float* content = scratch.slots[slot].content.data();
        float* position = scratch.slots[slot].position.data();
        float* attended = scratch.slots[slot].attended.data();
        for (std::size_t task = first; task < last; ++task) {
            const std::size_t h = task / blocks;
            const std::size_t i0 = (task % blocks) * 4;
            const std::size_t n = std::min<std::size_t>(4, T - i0);
            blockDots(&qu[(h * T + i0) * dk], n, dk, &kh[h * stride * dk], K, dk, dk, content, K);
            // Query i, key j use the row of relative position (qOffset + i) - j: row K-1-qOffset-i+j.
            const std::size_t windowStart = K - 1 - qOffset - (i0 + n - 1);
            // Neighbouring queries use position rows shifted by one, so one window serves the
            // block. With K = 8, qOffset 4 and queries 0 to 3, it starts at row 0 and has 11 rows.
            // queryOffset + T must not exceed K, or the unsigned start would wrap around.
            const std::size_t windowRows = K + n - 1;
            blockDots(&qv[(h * T + i0) * dk], n, dk, &ph[(h * phRows + phFirst + windowStart) * dk], windowRows, dk, dk,
                      position, windowRows);
            for (std::size_t i = 0; i < n; ++i) {
                const auto [firstKey, lastKey] = seen[i0 + i];
                const auto allowed = [&](std::size_t j) {
                    return static_cast<int>(j) >= firstKey && static_cast<int>(j) < lastKey;
                };
                float* row = &content[i * K];
                // The last query of the block starts at the window's first row and each earlier
                // one a row later. In the example of K = 8, query 0 begins at row 3, which is 8 -
                // 1 - 4 for key 0.
                const float* bd = &position[i * windowRows + (n - 1 - i)];
                // Softmax over the allowed keys. Subtracting the largest score makes the largest
                // exponential 1, so nothing overflows and the sum is at least about 1. If a query
                // may see no key at all, every score is -10000, the sum is K, and the weights are
                // then set to 0: its output is zero and not NaN.
                float largest = -1e30f;
                for (std::size_t j = 0; j < K; ++j) {
                    row[j] = allowed(j) ? (row[j] + bd[j]) * scale : -10000.0f;
                    largest = std::max(largest, row[j]);
                }
                float sum = 0;
                for (std::size_t j = 0; j < K; ++j) {
                    row[j] = std::exp(row[j] - largest);
                    sum += row[j];
                }
                const float inverse = 1.0f / sum;
                // Set to exactly 0 and not merely tiny, so that hidden keys, such as history not
                // filled yet, add nothing to the weighted sum.
                for (std::size_t j = 0; j < K; ++j)
                    row[j] = allowed(j) ? row[j] * inverse : 0.0f;
            }
            // Weights times values: output feature c of a query is its row of weights dotted with
            // value row c of this head over all K keys.
            blockDots(content, n, K, &vt[h * dk * stride], dk, stride, K, attended, dk);
            // Tasks differ in head or in query, so the places they write in headsOut do not
            // overlap and need no lock.
            for (std::size_t i = 0; i < n; ++i)
                std::memcpy(&scratch.headsOut[(i0 + i) * d + h * dk], &attended[i * dk], dk * sizeof(float));
        }
    });
    // The cache moves on by these rows.
    if (cached && history > 0) {
        // The last `history` of the K rows become the new history: with history 6 and T = 4, rows
        // 4 to 9 move to 0 to 5. Source and target can overlap, hence memmove, and this must wait
        // until the tasks above have finished reading.
        for (std::size_t h = 0; h < heads; ++h)
            std::memmove(&kh[h * stride * dk], &kh[(h * stride + T) * dk], history * dk * sizeof(float));
        for (std::size_t row = 0; row < heads * dk; ++row)
            std::memmove(&vt[row * stride], &vt[row * stride + T], history * sizeof(float));
    }
    layer.output.multiply(scratch.headsOut.data(), T, d, out, d, nullptr, scratch.activations, pool);
}

// The convolution step: a pointwise product to twice the width, a gate that halves it again, a
// depthwise convolution over time, the norm, x * sigmoid(x) and a second pointwise product.
// `cache` carries the rows before this chunk and is read and updated for causal models only; when
// it is empty, the context is zeros.
void convolution(const ConformerLayerWeights& layer, const ConformerHyperParameters& hyper, const float* normed,
                 std::size_t rows, std::span<float> cache, float* out, ConformerScratch& scratch,
                 ComputePool* pool) {
    const auto d = static_cast<std::size_t>(hyper.dModel);
    const auto kernel = static_cast<std::size_t>(hyper.convKernel);
    // How many rows before the current one the kernel covers. A kernel of 9 takes 8 earlier rows
    // when causal, otherwise 4 earlier and 4 later.
    const std::size_t left = hyper.causal ? kernel - 1 : (kernel - 1) / 2;
    blockReserve(scratch.wide, rows * 2 * d);
    layer.pointwise1.multiply(normed, rows, d, scratch.wide.data(), 2 * d, nullptr, scratch.activations, pool);
    // GLU into a buffer with the left context and right padding around it.
    const std::size_t padded = rows + kernel - 1;
    blockReserve(scratch.gated, padded * d);
    float* gated = scratch.gated.data();
    // A cache that is not empty must hold `left` rows of d floats, the size streamingCache gives
    // it.
    if (hyper.causal && !cache.empty()) std::memcpy(gated, cache.data(), left * d * sizeof(float));
    else std::fill(gated, gated + left * d, 0.0f);
    // Zeros for the rows after the end. For a causal kernel left + rows equals `padded`, and
    // nothing is filled.
    std::fill(gated + (left + rows) * d, gated + padded * d, 0.0f);
    parallel(pool, rows, 4, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t)
            for (std::size_t c = 0; c < d; ++c)
                gated[(left + t) * d + c] = scratch.wide[t * 2 * d + c] * blockSigmoid(scratch.wide[t * 2 * d + d + c]);
    });
    // Keeps the last `left` rows of old context and new rows together, so chunks shorter than the
    // context work too: with left 8 and 3 new rows, five old rows and the three new ones are kept.
    // It must follow the gate loop, which writes the new rows.
    if (hyper.causal && !cache.empty())
        std::memcpy(cache.data(), gated + rows * d, left * d * sizeof(float));
    // The weights are stored channel by channel; turned round to tap by tap, the inner loop below
    // runs over neighbouring channels in memory.
    blockReserve(scratch.taps, kernel * d);
    float* taps = scratch.taps.data();
    for (std::size_t c = 0; c < d; ++c)
        for (std::size_t k = 0; k < kernel; ++k) taps[k * d + c] = layer.depthwise[c * kernel + k];
    blockReserve(scratch.narrow, rows * d);
    parallel(pool, rows, 4, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t) {
            float* y = &scratch.narrow[t * d];
            std::fill(y, y + d, 0.0f);
            // Output t reads gated rows t to t + kernel - 1, and its own input is row t + left. In
            // the causal case that is the last tap, so no later frame is used.
            for (std::size_t k = 0; k < kernel; ++k) {
                const float* g = &gated[(t + k) * d];
                const float* w = &taps[k * d];
                for (std::size_t c = 0; c < d; ++c) y[c] += w[c] * g[c];
            }
        }
    });
    // This norm needs a whole row's statistics and gets its own pass, in place. The batch norm is
    // a fixed scale and shift per channel, so it is applied in the loop below, just before the
    // activation.
    if (hyper.convNorm == ConformerHyperParameters::ConvNorm::layerNorm)
        layerNorm(scratch.narrow.data(), rows, d, layer.convNormScale.data(), layer.convNormShift.data(),
                  scratch.narrow.data(), pool);
    parallel(pool, rows, 4, [&](std::size_t first, std::size_t last) {
        for (std::size_t t = first; t < last; ++t)
            for (std::size_t c = 0; c < d; ++c) {
                float& y = scratch.narrow[t * d + c];
                if (hyper.convNorm == ConformerHyperParameters::ConvNorm::batchNorm)
                    y = y * layer.convNormScale[c] + layer.convNormShift[c];
                y = y * blockSigmoid(y);
            }
    });
    layer.pointwise2.multiply(scratch.narrow.data(), rows, d, out, d, nullptr, scratch.activations, pool);
}

// Grows the scratch ahead of a run of up to `rows` rows without history, so that the steps find
// most of their room ready. With a cache K is larger than the new rows, and relPositionAttention
// grows the buffers of the slots itself.
void reserve(const ConformerHyperParameters& hyper, std::size_t rows, std::size_t threads, ConformerScratch& scratch) {
    // Without this, 2 * rows - 1 would wrap to a huge size.
    if (rows == 0) return;
    const auto d = static_cast<std::size_t>(hyper.dModel);
    const auto heads = static_cast<std::size_t>(hyper.heads);
    const auto kernel = static_cast<std::size_t>(hyper.convKernel);
    // scratch.wide serves both the feed-forward, dFF wide, and the gate's input, 2 * d wide, so it
    // gets the larger of the two.
    const auto inner = std::max(static_cast<std::size_t>(hyper.dFF), 2 * d);
    for (auto* buffer : {&scratch.normed, &scratch.narrow, &scratch.query, &scratch.key, &scratch.value,
                         &scratch.ownKeys, &scratch.ownValues, &scratch.queryU, &scratch.queryV, &scratch.headsOut,
                         &scratch.attended})
        blockReserve(*buffer, rows * d);
    for (auto* buffer : {&scratch.positions, &scratch.projected, &scratch.positionHeads})
        blockReserve(*buffer, (2 * rows - 1) * d);
    blockReserve(scratch.wide, rows * inner);
    blockReserve(scratch.gated, (rows + kernel - 1) * d);
    blockReserve(scratch.taps, kernel * d);
    if (scratch.seen.size() < rows) scratch.seen.resize(rows);
    if (scratch.slots.size() < threads) scratch.slots.resize(threads);
    for (auto& slot : scratch.slots) {
        blockReserve(slot.content, 4 * rows);
        blockReserve(slot.position, 4 * (rows + 3));
        blockReserve(slot.attended, 4 * (d / heads));
    }
    // The values quantised here do not matter and the result is not used; the call is made for the
    // room it takes in scratch.activations. scratch.wide has to be reserved first, as rows * dFF
    // floats of it are read.
    scratch.activations.quantize(scratch.wide.data(), rows, static_cast<std::size_t>(hyper.dFF),
                                 static_cast<std::size_t>(hyper.dFF));
}

// One layer on `x`, in place. Every step works on a normalised copy in scratch.normed and adds its
// result to `x`, so the next step sees the sum. The order is part of the model and must match the
// weights. Passing a cache makes this a streaming step that changes it; `window` must then count
// the history in its queryOffset.
void layer(const ConformerLayerWeights& weights, const ConformerHyperParameters& hyper, const float* positionTable,
           float* x, std::size_t rows, ConformerLayerCache* cache, const ConformerAttentionWindow& window,
           ConformerScratch& scratch, ComputePool* pool) {
    const auto d = static_cast<std::size_t>(hyper.dModel);
    blockReserve(scratch.normed, rows * d);
    layerNorm(x, rows, d, weights.feedForward1Norm.weight.data(), weights.feedForward1Norm.bias.data(),
              scratch.normed.data(), pool);
    feedForward(weights.feedForward1Up, weights.feedForward1Down, scratch.normed.data(), rows, x, scratch, pool);

    layerNorm(x, rows, d, weights.attentionNorm.weight.data(), weights.attentionNorm.bias.data(), scratch.normed.data(),
              pool);
    blockReserve(scratch.attended, rows * d);
    float* attended = scratch.attended.data();
    relPositionAttention(weights, hyper, positionTable, scratch.normed.data(), rows, cache, window, attended,
                         scratch, pool);
    // Added before the convolution runs, because that writes its result into the same buffer.
    for (std::size_t i = 0; i < rows * d; ++i) x[i] += attended[i];

    layerNorm(x, rows, d, weights.convolutionNorm.weight.data(), weights.convolutionNorm.bias.data(),
              scratch.normed.data(), pool);
    // Without a cache the span is empty, and convolution starts from zeros.
    convolution(weights, hyper, scratch.normed.data(), rows,
                cache != nullptr ? std::span<float>(cache->convolution) : std::span<float>(), attended, scratch, pool);
    for (std::size_t i = 0; i < rows * d; ++i) x[i] += attended[i];

    layerNorm(x, rows, d, weights.feedForward2Norm.weight.data(), weights.feedForward2Norm.bias.data(),
              scratch.normed.data(), pool);
    feedForward(weights.feedForward2Up, weights.feedForward2Down, scratch.normed.data(), rows, x, scratch, pool);
    // The closing norm replaces `x` instead of adding to it.
    layerNorm(x, rows, d, weights.outputNorm.weight.data(), weights.outputNorm.bias.data(), x, pool);
}

// An empty state for one layer of a stream, with room for `history` old rows and chunks of up to
// `chunkRows` new ones. The position rows are projected once here with this layer's weights, which
// spares each chunk that product; the cache therefore cannot be used with another layer. `scratch`
// is only working space.
ConformerLayerCache streamingCache(const ConformerLayerWeights& layer, const ConformerHyperParameters& hyper,
                                   const float* positionTable, std::size_t history, std::size_t chunkRows,
                                   ConformerScratch& scratch, ComputePool* pool) {
    const auto d = static_cast<std::size_t>(hyper.dModel);
    ConformerLayerCache cache;
    cache.history = history;
    cache.capacity = history + chunkRows;
    // The history starts as zeros that stand for no real frame. Attention counts them as keys all
    // the same, unless the window's firstValidKey hides them.
    cache.keys.assign(cache.capacity * d, 0.0f);
    cache.values.assign(cache.capacity * d, 0.0f);
    // The same size as the left context of a causal convolution, kernel - 1 rows.
    cache.convolution.assign(static_cast<std::size_t>(hyper.convKernel - 1) * d, 0.0f);
    // Made for the largest key count. With history 6 and chunks of 4 that is 19 rows, and shorter
    // chunks take the middle part.
    const std::size_t P = 2 * (history + chunkRows) - 1;
    blockReserve(scratch.positions, P * d);
    positionRows(positionTable, hyper.posEmbMaxLen, hyper.dModel, history + chunkRows, scratch.positions.data());
    blockReserve(scratch.projected, P * d);
    layer.position.multiply(scratch.positions.data(), P, d, scratch.projected.data(), d, nullptr, scratch.activations,
                            pool);
    cache.positions.resize(P * d);
    const auto heads = static_cast<std::size_t>(hyper.heads);
    blockHeadMajor(scratch.projected.data(), P, heads, d / heads, cache.positions.data());
    return cache;
}

std::vector<float> subsample(const ConformerWeights& weights, const float* mel, int frames, ConformerScratch& scratch,
                             ComputePool* pool) {
    std::vector<float> out;
    subsample(weights, mel, frames, scratch, pool, out);
    return out;
}

// Three convolution stages, each with a 3x3 kernel and stride 2 over time and frequency, followed
// by a projection to dModel. `mel` holds `frames` rows of featIn values. `out` is resized to the
// rows that result, so a caller can pass the same vector again and save allocations. The scratch
// must not be in use by a layer meanwhile.
void subsample(const ConformerWeights& weights, const float* mel, int frames, ConformerScratch& scratch,
               ComputePool* pool, std::vector<float>& out) {
    const auto& hyper = weights.hyper();
    const auto& s = weights.subsampling();
    const int channels = hyper.subsamplingChannels;
    const auto C = static_cast<std::size_t>(channels);
    // With pad 2, output t reads inputs 2t - 2 to 2t and so nothing later than 2t; with pad 1 it
    // reads 2t - 1 to 2t + 1.
    const int pad = hyper.causal ? 2 : 1;
    const int f0 = hyper.featIn, f1 = hyper.stage(f0), f2 = hyper.stage(f1), f3 = hyper.stage(f2);
    const int t1 = hyper.stage(frames), t2 = hyper.stage(t1), t3 = hyper.stage(t2);
    const auto d = static_cast<std::size_t>(hyper.dModel);
    if (frames <= 0) {
        out.clear();
        return;
    }
    out.resize(static_cast<std::size_t>(std::max(0, t3)) * d);

    // conv0 (1 -> C channels), ReLU.
    const auto firstStage = [&](int first, int last) {
        // Computes the stage's rows [first, last) only. `r` counts rows in the buffer and `t` rows
        // of the whole stage, which decide the input frames.
        SubsamplingRows rowsOut{first, last - first, f1, nullptr};
        blockReserve(scratch.wide, static_cast<std::size_t>(rowsOut.count) * static_cast<std::size_t>(f1) * C);
        rowsOut.data = scratch.wide.data();
        parallel(pool, static_cast<std::size_t>(rowsOut.count), 1, [&](std::size_t a, std::size_t b) {
            for (std::size_t r = a; r < b; ++r) {
                const int t = first + static_cast<int>(r);
                for (int f = 0; f < f1; ++f) {
                    float* o = rowsOut.data + (r * static_cast<std::size_t>(f1) + static_cast<std::size_t>(f)) * C;
                    for (std::size_t c = 0; c < C; ++c) o[c] = s.conv0Bias[c];
                    for (int kt = 0; kt < 3; ++kt) {
                        const int ti = 2 * t - pad + kt;
                        // Inputs outside the picture are skipped, which equals padding with zeros:
                        // with pad 1, output row 0 uses frames 0 and 1 with taps 1 and 2.
                        if (ti < 0 || ti >= frames) continue;
                        for (int kf = 0; kf < 3; ++kf) {
                            const int fi = 2 * f - pad + kf;
                            if (fi < 0 || fi >= f0) continue;
                            const float x = mel[static_cast<std::size_t>(ti) * static_cast<std::size_t>(f0) +
                                                static_cast<std::size_t>(fi)];
                            const auto tap = static_cast<std::size_t>(kt * 3 + kf);
                            for (std::size_t c = 0; c < C; ++c) o[c] += s.conv0[c * 9 + tap] * x;
                        }
                    }
                    for (std::size_t c = 0; c < C; ++c) o[c] = std::max(0.0f, o[c]);
                }
            }
        });
        return rowsOut;
    };
    // Depthwise 3x3 stride 2, pointwise, ReLU.
    const auto laterStage = [&](const SubsamplingRows& in, int inLength, int inWidth, int width, int first, int last,
                                const std::vector<float>& depthwise, const std::vector<float>& depthwiseBias,
                                const std::vector<float>& pointwise, const std::vector<float>& pointwiseBias,
                                std::vector<float>& buffer) {
        // `in` must hold all input rows that these outputs touch, which subsamplingInputs works
        // out. The spatial filter writes to scratch.narrow, and the channel mix reads that and
        // writes to `buffer`, so neither `in` nor `buffer` may be scratch.narrow.
        SubsamplingRows rowsOut{first, last - first, width, nullptr};
        const std::size_t positions = static_cast<std::size_t>(rowsOut.count) * static_cast<std::size_t>(width);
        blockReserve(scratch.narrow, positions * C);
        float* spatial = scratch.narrow.data();
        parallel(pool, static_cast<std::size_t>(rowsOut.count), 1, [&](std::size_t a, std::size_t b) {
            for (std::size_t r = a; r < b; ++r) {
                const int t = first + static_cast<int>(r);
                for (int f = 0; f < width; ++f) {
                    float* o = spatial + (r * static_cast<std::size_t>(width) + static_cast<std::size_t>(f)) * C;
                    for (std::size_t c = 0; c < C; ++c) o[c] = depthwiseBias[c];
                    for (int kt = 0; kt < 3; ++kt) {
                        const int ti = 2 * t - pad + kt;
                        // Compared with the length of the whole stage and not of the slice: a row
                        // missing at the edge of a slice would be an error, a row past the end of
                        // the stage is padding.
                        if (ti < 0 || ti >= inLength) continue;
                        for (int kf = 0; kf < 3; ++kf) {
                            const int fi = 2 * f - pad + kf;
                            if (fi < 0 || fi >= inWidth) continue;
                            const float* x = in.at(ti, fi, channels);
                            const auto tap = static_cast<std::size_t>(kt * 3 + kf);
                            for (std::size_t c = 0; c < C; ++c) o[c] += depthwise[c * 9 + tap] * x[c];
                        }
                    }
                }
            }
        });
        blockReserve(buffer, positions * C);
        rowsOut.data = buffer.data();
        // Split by position and not by row, since each position is mixed on its own: its C
        // channels are dotted with each of the C rows of `pointwise`.
        parallel(pool, positions, 16, [&](std::size_t a, std::size_t b) {
            blockDots(spatial + a * C, b - a, C, pointwise.data(), C, C, C, rowsOut.data + a * C, C);
            for (std::size_t i = a; i < b; ++i)
                for (std::size_t c = 0; c < C; ++c) {
                    float& y = rowsOut.data[i * C + c];
                    y = std::max(0.0f, y + pointwiseBias[c]);
                }
        });
        return rowsOut;
    };

    // Slices of output time bound the memory of the wide first stages. They live in the layers'
    // buffers, which are not in use until the first layer.
    constexpr int slice = 16;
    const auto flatWidth = C * static_cast<std::size_t>(f3);
    for (int first = 0; first < t3; first += slice) {
        const int last = std::min(t3, first + slice);
        // Worked backwards from the output. With pad 1 and long enough input, output rows [16, 32)
        // need rows [31, 64) of the second stage and [61, 128) of the first. The next slice starts
        // at 63 and 125, so a few rows at the border are computed twice.
        const auto [a2, b2] = subsamplingInputs(first, last, pad, t2);
        const auto [a1, b1] = subsamplingInputs(a2, b2, pad, t1);
        const auto stage1 = firstStage(a1, b1);
        // The stages hold pointers into scratch.wide, scratch.normed and scratch.headsOut. They
        // need separate buffers, because each stage reads the one before while it writes.
        const auto stage2 = laterStage(stage1, t1, f1, f2, a2, b2, s.depthwise1, s.depthwise1Bias, s.pointwise1,
                                       s.pointwise1Bias, scratch.normed);
        const auto stage3 = laterStage(stage2, t2, f2, f3, first, last, s.depthwise2, s.depthwise2Bias, s.pointwise2,
                                       s.pointwise2Bias, scratch.headsOut);
        // Flatten channel-major: feature c * F' + f.
        const auto count = static_cast<std::size_t>(last - first);
        blockReserve(scratch.attended, count * flatWidth);
        float* flat = scratch.attended.data();
        // The projection expects all frequencies of channel 0, then those of channel 1, while the
        // stage stores all channels of a frequency together. With 2 channels and f3 = 3, channel 1
        // at frequency 0 moves from column 1 to column 3.
        for (std::size_t r = 0; r < count; ++r)
            for (int f = 0; f < f3; ++f)
                for (std::size_t c = 0; c < C; ++c)
                    flat[r * flatWidth + c * static_cast<std::size_t>(f3) + static_cast<std::size_t>(f)] =
                        stage3.data[(r * static_cast<std::size_t>(f3) + static_cast<std::size_t>(f)) * C + c];
        // Written straight to the slice's place in `out`, so slices need no joining afterwards.
        s.out.multiply(flat, count, flatWidth, out.data() + static_cast<std::size_t>(first) * d, d,
                       s.outBias.data(), scratch.activations, pool);
    }
    // Applied once to the finished rows; with dModel 256 the factor is 16.
    if (hyper.xscaling) {
        const float factor = std::sqrt(static_cast<float>(hyper.dModel));
        for (auto& v : out) v *= factor;
    }
}

}  // namespace ConformerBlocks

}  // namespace quorlane
