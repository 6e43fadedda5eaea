/*
 * Stores weights as 16-bit floats and multiplies float rows by them. The kernels come in a
 * portable form, which looks each value up in a table, and an AVX2 form; the choice is made at
 * first use and kept. A product with few input rows widens the weights while reading them, cut
 * into slices of weight rows for the pool's threads. One with many rows widens the whole matrix
 * into a float buffer and passes it to WhisperMath. Both ways fill the same layout, one output row
 * per input row with one value per weight row.
 */
#include "whisper/WhisperHalfMatrix.hpp"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/HalfFloat.hpp"
#include "whisper/WhisperMath.hpp"

namespace quorlane {

namespace {

// Every half value widened, for processors without the conversion instruction.
const std::array<float, 65536>& halfTable() {
    // Built once, on first use, and indexed by the half's bit pattern. It takes 256 KiB, so it is
    // built on the heap rather than on a thread's stack.
    static const auto table = [] {
        auto out = std::make_unique<std::array<float, 65536>>();
        for (std::size_t i = 0; i < out->size(); ++i) (*out)[i] = halfToFloat(static_cast<std::uint16_t>(i));
        return out;
    }();
    return *table;
}

// Splits off the sign and treats the magnitude by range: infinity and NaN, too large, below the
// smallest normal half, and normal. The tests run from the top down, so each may assume that the
// earlier ones failed.
std::uint16_t halfFromFloat(float value) {
    // Round to nearest even; values beyond the half range become infinities.
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    // Infinity becomes 0x7c00; a NaN gets a mantissa bit as well (0x7e00), without which it would
    // turn into infinity.
    if (magnitude >= 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0));
    // This pattern is 65520, midway between the largest half, 65504, and 65536. The tie goes to
    // the even side, which is already infinity.
    if (magnitude >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);
    // The bound is 2^-14, the smallest normal half.
    if (magnitude < 0x38800000u) {
        // Subnormal halves (or zero): scale into the integer range and round.
        const float scaled = std::bit_cast<float>(magnitude) * 16777216.0f;  // 2^24
        // Subnormal halves count in steps of 2^-24, so the scaled value is the bit pattern itself:
        // 2^-24 gives 1. Rounding up to 1024 gives 0x400, the smallest normal half, so that carry
        // needs no case of its own. nearbyint follows the current rounding mode, which by default
        // is nearest even.
        return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(std::nearbyint(scaled)));
    }
    // 13 mantissa bits are dropped. Adding 0x0fff carries only when they exceed half a step; the
    // lowest kept bit adds one more, so an exact tie carries when that bit is odd and leaves an
    // even one alone.
    const std::uint32_t rounded = magnitude + 0x0fffu + ((magnitude >> 13) & 1u);
    // Subtracting 112 << 23 moves the exponent bias from 127 to 15. For 1.0, 0x3f800000 becomes
    // 0x07800000, and the shift gives 0x3c00.
    return static_cast<std::uint16_t>(sign | ((rounded - 0x38000000u) >> 13));
}

using HalfRowsKernel = void (*)(const std::uint16_t* matrix, std::size_t columns, std::size_t rowBegin,
                                std::size_t rowEnd, std::size_t rows, const float* x, std::size_t count, float* out);

// Writes only places rowBegin to rowEnd - 1 of each output row, so threads given separate weight
// rows can share one `out`. `rows` is the matrix's full row count, needed as the distance between
// output rows.
void halfRowsPortable(const std::uint16_t* matrix, std::size_t columns, std::size_t rowBegin, std::size_t rowEnd,
                      std::size_t rows, const float* x, std::size_t count, float* out) {
    const auto& table = halfTable();
    for (std::size_t j = rowBegin; j < rowEnd; ++j) {
        const std::uint16_t* w = matrix + j * columns;
        for (std::size_t i = 0; i < count; ++i) {
            const float* input = x + i * columns;
            float sum = 0;
            for (std::size_t c = 0; c < columns; ++c) sum += table[w[c]] * input[c];
            out[i * rows + j] = sum;
        }
    }
}

// Reads 16 bytes at any alignment, so eight halves must remain from `at` on.
__attribute__((target("avx2,fma,f16c"))) inline __m256 halfRowsLoad(const std::uint16_t* at) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

// A sum's eight lanes folded to four.
__attribute__((target("avx2,fma,f16c"))) inline __m128 halfRowsFold(__m256 sum) {
    return _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
}

// Folds eight lanes to four, four to two and two to one.
__attribute__((target("avx2,fma,f16c"))) inline float halfRowsSum(__m256 sum) {
    const __m128 half = halfRowsFold(sum);
    const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

// One weight row times one input row. Four sums side by side, so the multiply-adds do not wait
// on one another: one sum alone is bound by the adds' latency, at half the rate memory delivers.
__attribute__((target("avx2,fma,f16c"))) inline float halfRowsDot(const std::uint16_t* w, const float* input,
                                                                   std::size_t columns) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    std::size_t c = 0;
    // 45 columns take one round of 32, one of eight and five single values, so nothing past the
    // row's end is read.
    for (; c + 32 <= columns; c += 32) {
        s0 = _mm256_fmadd_ps(halfRowsLoad(w + c), _mm256_loadu_ps(input + c), s0);
        s1 = _mm256_fmadd_ps(halfRowsLoad(w + c + 8), _mm256_loadu_ps(input + c + 8), s1);
        s2 = _mm256_fmadd_ps(halfRowsLoad(w + c + 16), _mm256_loadu_ps(input + c + 16), s2);
        s3 = _mm256_fmadd_ps(halfRowsLoad(w + c + 24), _mm256_loadu_ps(input + c + 24), s3);
    }
    for (; c + 8 <= columns; c += 8) s0 = _mm256_fmadd_ps(halfRowsLoad(w + c), _mm256_loadu_ps(input + c), s0);
    float total = halfRowsSum(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
    for (; c < columns; ++c) total += _cvtsh_ss(w[c]) * input[c];
    return total;
}

// Short rows (the cross-attention keys' 64 columns) are taken four at a time, so that one
// reduction serves four sums; long rows one at a time, which keeps the reads in order (four
// rows read side by side ran at two thirds of the rate on a 1 KiB row).
__attribute__((target("avx2,fma,f16c"))) void halfRowsAvx2(const std::uint16_t* matrix, std::size_t columns,
                                                            std::size_t rowBegin, std::size_t rowEnd, std::size_t rows,
                                                            const float* x, std::size_t count, float* out) {
    constexpr std::size_t shortRow = 128;
    std::size_t j = rowBegin;
    // The four-row loop has no tail for leftover columns, so it only takes widths that are a
    // multiple of eight.
    if (columns <= shortRow && columns % 8 == 0) {
        for (; j + 4 <= rowEnd; j += 4) {
            const std::uint16_t* w0 = matrix + j * columns;
            const std::uint16_t* w1 = w0 + columns;
            const std::uint16_t* w2 = w1 + columns;
            const std::uint16_t* w3 = w2 + columns;
            for (std::size_t i = 0; i < count; ++i) {
                const float* input = x + i * columns;
                __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
                for (std::size_t c = 0; c < columns; c += 8) {
                    const __m256 in = _mm256_loadu_ps(input + c);
                    s0 = _mm256_fmadd_ps(halfRowsLoad(w0 + c), in, s0);
                    s1 = _mm256_fmadd_ps(halfRowsLoad(w1 + c), in, s1);
                    s2 = _mm256_fmadd_ps(halfRowsLoad(w2 + c), in, s2);
                    s3 = _mm256_fmadd_ps(halfRowsLoad(w3 + c), in, s3);
                }
                // The nested horizontal adds leave the totals of w0, w1, w2 and w3 in that order,
                // matching output places j to j + 3.
                const __m128 sums = _mm_hadd_ps(_mm_hadd_ps(halfRowsFold(s0), halfRowsFold(s1)),
                                                _mm_hadd_ps(halfRowsFold(s2), halfRowsFold(s3)));
                if (count == 1) {
                    _mm_storeu_ps(out + j, sums);
                } else {
                    alignas(16) float totals[4];
                    _mm_store_ps(totals, sums);
                    for (std::size_t k = 0; k < 4; ++k) out[i * rows + j + k] = totals[k];
                }
            }
        }
    }
    // Takes the up to three rows left over by the groups of four, or the whole range when the rows
    // are long or not a multiple of eight wide.
    for (; j < rowEnd; ++j)
        for (std::size_t i = 0; i < count; ++i) out[i * rows + j] = halfRowsDot(matrix + j * columns, x + i * columns, columns);
}

using WidenKernel = void (*)(const std::uint16_t* in, std::size_t count, float* out);

void widenPortable(const std::uint16_t* in, std::size_t count, float* out) {
    const auto& table = halfTable();
    for (std::size_t i = 0; i < count; ++i) out[i] = table[in[i]];
}

__attribute__((target("avx2,f16c"))) void widenF16c(const std::uint16_t* in, std::size_t count, float* out) {
    const std::size_t whole = count / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    for (std::size_t i = whole; i < count; ++i) out[i] = _cvtsh_ss(in[i]);
}

using NarrowKernel = void (*)(const float* in, std::size_t count, std::uint16_t* out);

void narrowPortable(const float* in, std::size_t count, std::uint16_t* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = halfFromFloat(in[i]);
}

// The instruction rounds to nearest even as halfFromFloat does, subnormals and infinities alike.
__attribute__((target("avx2,f16c"))) void narrowF16c(const float* in, std::size_t count, std::uint16_t* out) {
    // For 20 values, 16 go through the instruction and the last four through halfFromFloat, so no
    // load or store passes the end of either array.
    const std::size_t whole = count / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), _MM_FROUND_TO_NEAREST_INT));
    narrowPortable(in + whole, count - whole, out + whole);
}

// The AVX2 form is compiled for instructions that the rest of the program may not assume, so it
// must only be reached through this check. The static makes the check run once, even when several
// threads arrive together.
NarrowKernel narrowKernel() {
    static const NarrowKernel kernel = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c") ? &narrowF16c : &narrowPortable;
    }();
    return kernel;
}

WidenKernel widenKernel() {
    static const WidenKernel kernel = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c") ? &widenF16c : &widenPortable;
    }();
    return kernel;
}

HalfRowsKernel halfRowsKernel() {
    static const HalfRowsKernel kernel = [] {
        __builtin_cpu_init();
        // FMA is tested here as well, because this kernel uses multiply-adds and the two
        // conversion kernels do not.
        const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
        return wide ? &halfRowsAvx2 : &halfRowsPortable;
    }();
    return kernel;
}

}  // namespace

WhisperHalfMatrix WhisperHalfMatrix::from(const std::vector<float>& values, std::size_t rows, std::size_t columns) {
    WhisperHalfMatrix out;
    out.assign(values.data(), rows, columns);
    return out;
}

// `from` must hold rowCount × columnCount floats. Afterwards the matrix no longer refers to a
// shared region.
void WhisperHalfMatrix::assign(const float* from, std::size_t rowCount, std::size_t columnCount) {
    rows = rowCount;
    columns = columnCount;
    // data() prefers `shared` over `values`, so it has to be cleared for the new values to be
    // seen. Dropping `store` gives up this matrix's hold on the region.
    shared = nullptr;
    store.reset();
    values.resize(rows * columns);
    narrowKernel()(from, values.size(), values.data());
}

// The indices are not checked; both must lie inside the matrix.
float WhisperHalfMatrix::at(std::size_t row, std::size_t column) const {
    return halfToFloat(data()[row * columns + column]);
}

std::size_t WhisperHalfMatrix::sliceRowsForFewRows() const {
    constexpr std::size_t sliceBytes = 64 * 1024;
    // 512 columns are 1024 bytes a row, giving 64 rows; 64 columns would give 512, which the clamp
    // cuts to 128. Multiples of four let halfRowsAvx2 work in full groups up to the last slice.
    // The max avoids dividing by zero for an empty matrix.
    const std::size_t fit = sliceBytes / (2 * std::max<std::size_t>(columns, 1)) / 4 * 4;
    return std::clamp<std::size_t>(fit, 4, 128);
}

// `out` is the start of the whole product, not of the slice. A rowEnd past the last row is cut
// back.
void WhisperHalfMatrix::multiplyTransposedRows(const float* x, std::size_t count, float* out, std::size_t rowBegin,
                                               std::size_t rowEnd) const {
    halfRowsKernel()(data(), columns, rowBegin, std::min(rows, rowEnd), rows, x, count, out);
}

void WhisperHalfMatrix::multiplyTransposed(const float* x, std::size_t count, float* out, ComputePool& pool,
                                           std::vector<float>* widened) const {
    // From libraryFromRows on, the library's blocked product beats reading the halves once per
    // input row.
    if (count >= libraryFromRows) {
        WhisperMath::matrixProductsOnCallingThread();
        std::vector<float> local;
        auto& buffer = widened != nullptr ? *widened : local;
        // The buffer grows but does not shrink, so one buffer serves layers of different sizes.
        // Values beyond rows × columns may be left from another layer and are not read.
        if (buffer.size() < rows * columns) buffer.resize(rows * columns);
        const auto widen = widenKernel();
        // Widened whole first, as every tile of the product reads a block of columns for a band
        // of x's rows; widening is a few percent of the product's time.
        constexpr std::size_t rowsPerPiece = 64;
        // Each piece widens its own 64 rows. The product below reads the whole buffer, so it can
        // only start when all of them are done.
        pool.forEachPiece((rows + rowsPerPiece - 1) / rowsPerPiece, [&](std::size_t piece, std::size_t) {
            const std::size_t first = piece * rowsPerPiece, last = std::min(rows, first + rowsPerPiece);
            widen(data() + first * columns, (last - first) * columns, buffer.data() + first * columns);
        });
        WhisperMath::multiplyTransposed(x, count, columns, buffer.data(), rows, out, pool);
        return;
    }
    // Slices taken as threads come free (the token embedding's 51,865 rows make 811).
    const std::size_t rowsPerPiece = sliceRowsForFewRows();
    const auto kernel = halfRowsKernel();
    // A piece computes its weight rows for all `count` input rows, so pieces write separate places
    // of `out`.
    pool.forEachPiece(slicesForFewRows(), [&](std::size_t piece, std::size_t) {
        kernel(data(), columns, piece * rowsPerPiece, std::min(rows, (piece + 1) * rowsPerPiece), rows, x, count, out);
    });
}

}  // namespace quorlane
