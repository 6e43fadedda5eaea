/*
 * Supplies the model's matrix products, linear layers, layer norm, GELU, softmax and attention.
 * Each larger operation is cut into pieces that write separate parts of the output, so the pool's
 * threads need no locks; OpenBLAS is held to one thread so that the pool alone decides the
 * parallelism. The element-wise loops pick an eight-lane form when the processor has it. Linear
 * layers use half-precision weights when present and float weights otherwise. Attention has two
 * forms: one for whole matrices of queries, and one for a single query row against keys and values
 * kept per head.
 */
#include "whisper/WhisperMath.hpp"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorlane::WhisperMath {

namespace {

// Narrows to the library's own integer type, so the sizes passed must fit it.
blasint blasSize(std::size_t value) { return static_cast<blasint>(value); }

// e^x for x <= 0 to about 1e-7 relative, written so that loops over it vectorise (the library's
// expf is a call per element); below -87 it is 0.
inline float mathExpNonPositive(float x) {
    // Writes x as n · ln 2 + r, takes e^r from a polynomial and multiplies by 2^n. For x = -1, n
    // is -1 and r about -0.307; e^r is 0.7358, and halved gives 0.3679.
    constexpr float log2e = 1.44269504088896341f;
    // ln 2 in two parts: the high one has so few bits that n times it is exact, and the low one
    // then restores the lost digits.
    constexpr float ln2High = 0.693359375f;
    constexpr float ln2Low = -2.12194440e-4f;
    constexpr float roundingShift = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
    // At -87, n is -126, the lowest exponent a normal float can carry. The clamp also keeps minus
    // infinity out of the arithmetic below.
    const float clamped = x < -87.0f ? -87.0f : x;
    // Relies on the addition being rounded before the subtraction; a build that may reorder float
    // arithmetic would cancel the two.
    const float n = (clamped * log2e + roundingShift) - roundingShift;
    const float r = clamped - n * ln2High - n * ln2Low;
    // The series of e^r up to r^6, innermost term first. r stays within about ±0.35, where the
    // terms left out are tiny.
    float p = 1.0f / 720;
    p = p * r + 1.0f / 120;
    p = p * r + 1.0f / 24;
    p = p * r + 1.0f / 6;
    p = p * r + 0.5f;
    p = p * r + 1.0f;
    p = p * r + 1.0f;
    // Puts n + 127 into the exponent field, which makes the float 2^n.
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(n) + 127) << 23;
    const float result = p * std::bit_cast<float>(bits);
    // Chosen at the end rather than by an early return, so the loop has no branch. Masked scores
    // of minus infinity become exactly 0 here.
    return x < -87.0f ? 0.0f : result;
}

// Subtracting the peak makes each argument zero or less, as mathExpNonPositive requires, and keeps
// large scores from overflowing.
void mathExpShifted(float* __restrict row, std::size_t count, float peak) {
    for (std::size_t c = 0; c < count; ++c) row[c] = mathExpNonPositive(row[c] - peak);
}

// Needs at least one value, as the first is read at once. The row 1, 2, 3 becomes 0.135, 0.368 and
// 1, whose sum of 1.503 scales it to 0.090, 0.245 and 0.665. With a finite peak the sum is at
// least 1, so the division is sound.
void mathSoftmaxRowPortable(float* row, std::size_t count) {
    float peak = row[0];
    for (std::size_t c = 1; c < count; ++c) peak = std::max(peak, row[c]);
    mathExpShifted(row, count, peak);
    double sum = 0;
    for (std::size_t c = 0; c < count; ++c) sum += row[c];
    const float inverse = static_cast<float>(1.0 / sum);
    for (std::size_t c = 0; c < count; ++c) row[c] *= inverse;
}

// The same with the peak and the sum taken eight lanes at a time (the sum still in double): one
// sum alone waits on each add, and in the encoder's attention that made the softmax a seventh of
// all the cycles.
__attribute__((target("avx2,fma"))) void mathSoftmaxRowAvx2(float* row, std::size_t count) {
    const std::size_t whole = count / 8 * 8;
    float peak = row[0];
    // A row shorter than eight has no full vector to load; the loop after this block then finds
    // the peak alone.
    if (whole > 0) {
        __m256 peaks = _mm256_loadu_ps(row);
        for (std::size_t c = 8; c < whole; c += 8) peaks = _mm256_max_ps(peaks, _mm256_loadu_ps(row + c));
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, peaks);
        for (const float lane : lanes) peak = std::max(peak, lane);
    }
    for (std::size_t c = whole; c < count; ++c) peak = std::max(peak, row[c]);
    mathExpShifted(row, count, peak);
    // Eight floats widen to two vectors of four doubles, so the lower and upper halves are summed
    // apart and joined at the end.
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    for (std::size_t c = 0; c < whole; c += 8) {
        const __m256 values = _mm256_loadu_ps(row + c);
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(values)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(values, 1)));
    }
    alignas(32) double parts[4];
    _mm256_store_pd(parts, _mm256_add_pd(low, high));
    double sum = (parts[0] + parts[1]) + (parts[2] + parts[3]);
    for (std::size_t c = whole; c < count; ++c) sum += row[c];
    const float inverse = static_cast<float>(1.0 / sum);
    for (std::size_t c = 0; c < count; ++c) row[c] *= inverse;
}

// Whether the processor runs the eight-lane forms (AVX2 with FMA).
bool mathEightLanes() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return supported;
}

void mathSoftmaxRow(float* row, std::size_t count) {
    if (mathEightLanes()) mathSoftmaxRowAvx2(row, count);
    else mathSoftmaxRowPortable(row, count);
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), vectorisable.
inline float mathErf(float x) {
    // erf is odd, so the formula runs on the absolute value and the sign is put back at the end.
    // This also keeps -a * a at or below zero for mathExpNonPositive.
    const float a = std::abs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float poly =
        t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
    const float magnitude = 1.0f - poly * mathExpNonPositive(-a * a);
    return x < 0 ? -magnitude : magnitude;
}

// x times the normal distribution's cumulative value, using erf rather than the tanh
// approximation; the constant is 1/√2. For x = 1 the erf is 0.683 and the result 0.841.
inline void mathGeluPortable(float* x, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + mathErf(x[i] * 0.70710678118654752f));
}

// The same loop eight lanes wide: the encoder's GELU over 1500 × 2048 values was 3 % of its cycles.
__attribute__((target("avx2,fma"))) void mathGeluAvx2(float* x, std::size_t count) { mathGeluPortable(x, count); }

std::size_t mathTileRowBlocks(std::size_t rows, std::size_t columnBlocks, std::size_t threads) {
    // At least two tiles per thread, and where the rows allow, a whole number of tiles per
    // thread, so that six threads end together as two do; no band thinner than 64 rows.
    const std::size_t most = std::max<std::size_t>(1, rows / 64);
    // Enough row blocks for two tiles per thread, unless the 64-row limit allows fewer.
    const std::size_t least = std::min(most, (2 * threads + columnBlocks - 1) / columnBlocks);
    // With 1500 rows, eight column blocks and six threads the search starts at 2, whose 16 tiles
    // do not divide by six, and settles on 3 with 24. A fit turns up within `threads` steps unless
    // `most` ends the search first; then `least` stands.
    for (std::size_t blocks = least; blocks <= std::min(most, least + threads); ++blocks)
        if (blocks * columnBlocks % threads == 0) return blocks;
    return least;
}

}  // namespace

// The pool's threads call the library side by side, so a library that started its own threads
// would compete with them. The static makes the setting happen once.
void matrixProductsOnCallingThread() {
    static const bool once = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)once;
}

// out[r][c] is the dot product of row r of `a` and row c of `b`, both `inner` long. `out` is
// overwritten and must not overlap the inputs.
void multiplyTransposed(const float* a, std::size_t rows, std::size_t inner, const float* b, std::size_t columns,
                        float* out, ComputePool& pool) {
    matrixProductsOnCallingThread();
    if (rows >= tiledFromRows) {
        // Tiles of a band of rows by up to 256 columns: each tile packs its share of both
        // operands, so bands and column blocks of like size keep the packing smallest (columns
        // alone, in 64s, repacked all of `a` for every piece: 15 % of the multiply-adds' time),
        // and the tiles come out even on any thread count.
        constexpr std::size_t tileColumns = 256;
        const std::size_t columnBlocks = (columns + tileColumns - 1) / tileColumns;
        const std::size_t rowBlocks = mathTileRowBlocks(rows, columnBlocks, pool.threadCount());
        const std::size_t bandRows = (rows + rowBlocks - 1) / rowBlocks;
        // Evens out the widths: 300 columns become two blocks of 150 rather than 256 and 44.
        const std::size_t blockColumns = (columns + columnBlocks - 1) / columnBlocks;
        pool.forEachPiece(rowBlocks * columnBlocks, [&](std::size_t piece, std::size_t) {
            // Pieces count along the column blocks first. With 1500 rows in six bands and 512
            // columns in two blocks, piece 5 is band 2, rows 500 to 749, and block 1, columns 256
            // to 511.
            const std::size_t firstRow = piece / columnBlocks * bandRows, lastRow = std::min(rows, firstRow + bandRows);
            const std::size_t first = piece % columnBlocks * blockColumns, last = std::min(columns, first + blockColumns);
            // Rounding the band up can leave the last ones empty: 6401 rows in 100 bands of 65 are
            // used up before the last band begins.
            if (firstRow >= lastRow || first >= last) return;
            // The output stride is the full `columns`, so a tile lands in its place within the
            // whole result. A zero factor on `out` means its old contents do not count.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasSize(lastRow - firstRow), blasSize(last - first),
                        blasSize(inner), 1.0f, a + firstRow * inner, blasSize(inner), b + first * inner, blasSize(inner),
                        0.0f, out + firstRow * columns + first, blasSize(columns));
        });
        return;
    }
    // Pieces of 64 columns, shared out as threads come free.
    constexpr std::size_t columnsPerPiece = 64;
    pool.forEachPiece((columns + columnsPerPiece - 1) / columnsPerPiece, [&](std::size_t piece, std::size_t) {
        const std::size_t first = piece * columnsPerPiece, last = std::min(columns, first + columnsPerPiece);
        // For one row, the product is the piece's rows of `b` times the vector `a`, which the
        // matrix-vector call does directly.
        if (rows == 1) {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, blasSize(last - first), blasSize(inner), 1.0f, b + first * inner,
                        blasSize(inner), a, 1, 0.0f, out + first, 1);
            return;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasSize(rows), blasSize(last - first), blasSize(inner), 1.0f,
                    a, blasSize(inner), b + first * inner, blasSize(inner), 0.0f, out + first, blasSize(columns));
    });
}

// `out` must hold rows × outputs values. `widened` only matters for half weights with enough rows
// for the library path.
void linear(const float* x, std::size_t rows, const WhisperLinear& layer, float* out, ComputePool& pool,
            std::vector<float>* widened) {
    const auto inputs = static_cast<std::size_t>(layer.inputs);
    const auto outputs = static_cast<std::size_t>(layer.outputs);
    if (!layer.half.empty())
        layer.half.multiplyTransposed(x, rows, out, pool, widened);
    else
        multiplyTransposed(x, rows, inputs, layer.weight.data(), outputs, out, pool);
    if (layer.bias.empty()) return;
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            float* row = out + r * outputs;
            for (std::size_t o = 0; o < outputs; ++o) row[o] += layer.bias[o];
        }
    });
}

// Shares the slices of several layers in one pass over the pool, so threads done with one layer go
// on to the next without waiting. Slices run in no fixed order, so no task may read another's
// output.
void linearTogether(std::size_t rows, std::initializer_list<LinearTask> tasks, ComputePool& pool) {
    const auto direct = [&](const WhisperLinear& layer) {
        return !layer.half.empty() && rows < WhisperHalfMatrix::libraryFromRows;
    };
    std::size_t slices = 0;
    for (const auto& task : tasks) {
        if (direct(*task.layer)) {
            slices += task.layer->half.slicesForFewRows();
            continue;
        }
        // Layers that cannot be sliced this way are finished here, one after another, before the
        // shared pass.
        linear(task.x, rows, *task.layer, task.out, pool);
        if (task.gelu) gelu(task.out, rows * static_cast<std::size_t>(task.layer->outputs), pool);
    }
    if (slices == 0) return;
    pool.forEachPiece(slices, [&](std::size_t slice, std::size_t) {
        for (const auto& task : tasks) {
            const auto& layer = *task.layer;
            if (!direct(layer)) continue;
            // Finds the slice's layer by subtracting the slice counts of the layers before it.
            // With two 512 × 512 layers of eight slices each, slice 11 is slice 3 of the second.
            // The `direct` test must match the one used for counting, or the numbers would drift.
            const std::size_t own = layer.half.slicesForFewRows();
            if (slice >= own) {
                slice -= own;
                continue;
            }
            const auto outputs = static_cast<std::size_t>(layer.outputs);
            const std::size_t sliceRows = layer.half.sliceRowsForFewRows();
            const std::size_t first = slice * sliceRows, last = std::min(outputs, first + sliceRows);
            layer.half.multiplyTransposedRows(task.x, rows, task.out, first, last);
            // Bias and GELU follow at once on the columns just written. No other slice touches
            // them, so there is no need to wait for the rest of the layer.
            for (std::size_t r = 0; r < rows; ++r) {
                float* row = task.out + r * outputs;
                if (!layer.bias.empty())
                    for (std::size_t o = first; o < last; ++o) row[o] += layer.bias[o];
                if (task.gelu) gelu(row + first, last - first);
            }
            return;
        }
    });
}

void layerNorm(const float* x, std::size_t rows, std::size_t size, const WhisperLayerNorm& norm, float* out,
               ComputePool& pool) {
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const float* in = x + r * size;
            float* row = out + r * size;
            // Mean and variance are summed in double, so long rows lose little to rounding. Both
            // are complete before the row is written, so `out` may be `x` itself.
            double sum = 0;
            for (std::size_t i = 0; i < size; ++i) sum += in[i];
            const double mean = sum / static_cast<double>(size);
            double squares = 0;
            for (std::size_t i = 0; i < size; ++i) squares += (in[i] - mean) * (in[i] - mean);
            // The 1e-5 keeps the root above zero: a row of equal values has no variance and comes
            // out as just the bias.
            const double scale = 1.0 / std::sqrt(squares / static_cast<double>(size) + 1e-5);
            for (std::size_t i = 0; i < size; ++i)
                row[i] = static_cast<float>((in[i] - mean) * scale) * norm.weight[i] + norm.bias[i];
        }
    });
}

void gelu(float* x, std::size_t count) {
    if (mathEightLanes()) mathGeluAvx2(x, count);
    else mathGeluPortable(x, count);
}

void gelu(float* x, std::size_t count, ComputePool& pool) {
    constexpr std::size_t chunk = 4096;
    pool.parallelFor((count + chunk - 1) / chunk, [&](std::size_t begin, std::size_t end) {
        // 10,000 values make three chunks, and the min cuts the last to 1808.
        gelu(x + begin * chunk, std::min(count, end * chunk) - begin * chunk);
    });
}

void softmaxRows(float* x, std::size_t rows, std::size_t columns, ComputePool& pool) {
    pool.parallelFor(rows, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) mathSoftmaxRow(x + r * columns, columns);
    });
}

// Handles one query row, with a piece per head: scores against that head's keys, softmax, then the
// weighted sum of its values. There is no mask, so all key rows take part.
void headAttentionRow(const float* query, std::span<const WhisperHalfMatrix> keys,
                      std::span<const WhisperHalfMatrix> valuesTransposed, float* out, ComputePool& pool,
                      std::vector<float>& scratch) {
    const std::size_t heads = keys.size();
    if (heads == 0) return;
    // The first head's shape is taken for all of them, so the heads must agree in size.
    const std::size_t keyRows = keys[0].rows, headSize = keys[0].columns;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
    // The heads' scores come first, then their scaled queries, giving each head two stretches that
    // no other piece touches.
    scratch.resize(heads * (keyRows + headSize));
    pool.forEachPiece(heads, [&](std::size_t h, std::size_t) {
        float* scaled = scratch.data() + heads * keyRows + h * headSize;
        // Scaling the query before the product scales all its scores, without another pass over
        // them.
        for (std::size_t i = 0; i < headSize; ++i) scaled[i] = query[h * headSize + i] * scale;
        float* scores = scratch.data() + h * keyRows;
        keys[h].multiplyTransposedRows(scaled, 1, scores, 0, keyRows);
        mathSoftmaxRow(scores, keyRows);
        // The values are stored with one row per output place, so the weighted sum is an ordinary
        // row product using the scores as input.
        valuesTransposed[h].multiplyTransposedRows(scores, 1, out + h * headSize, 0, headSize);
    });
}

void attention(const float* queries, std::size_t queryRows, const float* keys, const float* values, std::size_t keyRows,
               std::size_t state, int heads, std::optional<std::size_t> causalOffset, float* out,
               ComputePool& pool, std::vector<float>& scratch) {
    matrixProductsOnCallingThread();
    const std::size_t headSize = state / static_cast<std::size_t>(heads);
    const float scale = 1.0f / std::sqrt(static_cast<float>(headSize));
    if (queryRows == 0 || heads <= 0) return;
    // Pieces of a head and a band of up to 64 query rows through scores, softmax and values,
    // each thread with its own scores. Any thread of the pool may take a piece, however few the
    // pieces are, so every slot has its scores.
    constexpr std::size_t bandRows = 64;
    // Fewer than 64 query rows shrink the band, so a single row does not reserve scores for 64.
    const std::size_t band = std::min(bandRows, queryRows);
    const std::size_t bands = (queryRows + band - 1) / band;
    scratch.resize(std::size_t{pool.threadCount()} * band * keyRows);
    pool.forEachPiece(bands * static_cast<std::size_t>(heads), [&](std::size_t piece, std::size_t slot) {
        // Pieces count the bands of one head before the next. 1500 query rows make 24 bands, so
        // piece 50 is head 2 and band 2; at a head size of 64 that is columns 128 to 191 and rows
        // 128 to 191.
        const std::size_t column = piece / bands * headSize;
        const std::size_t begin = piece % bands * band, end = std::min(queryRows, begin + band), count = end - begin;
        float* scores = scratch.data() + slot * band * keyRows;
        // Starting at `column` and stepping by `state` picks one head out of the full rows without
        // copying. The scale is applied within the product.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, blasSize(count), blasSize(keyRows), blasSize(headSize), scale,
                    queries + begin * state + column, blasSize(state), keys + column, blasSize(state), 0.0f, scores,
                    blasSize(keyRows));
        for (std::size_t r = 0; r < count; ++r) {
            float* row = scores + r * keyRows;
            // `causalOffset` is the key position of the first query row. With an offset of 3,
            // query row 0 sees keys 0 to 3 and is masked from 4 on. The mask must come before the
            // softmax, which turns it into weights of zero.
            if (causalOffset)
                for (std::size_t c = *causalOffset + begin + r + 1; c < keyRows; ++c)
                    row[c] = -std::numeric_limits<float>::infinity();
            mathSoftmaxRow(row, keyRows);
        }
        // Writes only this head's columns of this band's rows, so pieces can fill `out` in any
        // order.
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, blasSize(count), blasSize(headSize), blasSize(keyRows), 1.0f,
                    scores, blasSize(keyRows), values + column, blasSize(state), 0.0f, out + begin * state + column,
                    blasSize(state));
    });
}

}  // namespace quorlane::WhisperMath
