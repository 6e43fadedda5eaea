/*
 * Multiplies float rows by a weight matrix in int8 arithmetic. Each 32-wide block of the input
 * becomes a scale, 32 integers and their sum, and the product passes these with the raw weight
 * bytes to a kernel. The work is split twice: tiles of output rows go to the pool's threads, and
 * within a slice the frames go in groups. The input must have been quantised with the same
 * `columns` as the matrix.
 */
#include "conformer/Q8Matrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/ComputePool.hpp"
#include "base/HalfFloat.hpp"
#include "conformer/ConformerKernels.hpp"

namespace quorlane {

// `stride` counts floats between row starts and may exceed `columns`; the quantised rows are
// packed without gaps.
void Q8Activations::quantize(const float* rows, std::size_t count, std::size_t columns, std::size_t stride,
                             ComputePool* pool) {
    // These give the valid extent: the buffers may be longer and hold older values past it.
    rows_ = count;
    columns_ = columns;
    const std::size_t blocks = columns / 32;
    // The buffers keep their largest size: products alternate between narrow and wide rows, and
    // growing again would zero them each time.
    const auto reserve = [](auto& buffer, std::size_t size) {
        if (buffer.size() < size) buffer.resize(size);
    };
    reserve(values_, count * columns);
    reserve(scales_, count * blocks);
    reserve(sums_, count * blocks);
    // Each row writes only its own places, so slices on different threads need no lock.
    const auto slice = [&](std::size_t first, std::size_t last) {
    for (std::size_t r = first; r < last; ++r) {
        for (std::size_t b = 0; b < blocks; ++b) {
            const float* x = rows + r * stride + b * 32;
            float largest = 0;
            for (int j = 0; j < 32; ++j) largest = std::max(largest, std::fabs(x[j]));
            // A block whose largest magnitude is 2.54 gets scale 0.02: 1.0 becomes 50 and −2.54
            // becomes −127.
            const float scale = largest / 127.0f;
            // A block of zeros has scale 0; the inverse 0 avoids a division by zero and leaves its
            // values 0.
            const float inverse = scale > 0 ? 1.0f / scale : 0.0f;
            scales_[r * blocks + b] = scale;
            std::int8_t* q = values_.data() + r * columns + b * 32;
            std::int32_t sum = 0;
            for (int j = 0; j < 32; ++j) {
                // The clamp keeps the range symmetrical, so −128 never occurs.
                const auto v = std::clamp(static_cast<int>(std::lrintf(x[j] * inverse)), -127, 127);
                q[j] = static_cast<std::int8_t>(v);
                sum += v;
            }
            sums_[r * blocks + b] = sum;
        }
    }
    };
    if (pool == nullptr || count < 8) slice(0, count);
    else pool->parallelFor(count, slice);
}

void Q8Matrix::multiply(const Q8Activations& x, float* out, std::size_t ldOut, const float* bias,
                        ComputePool* pool) const {
    const std::size_t blocks = columns / 32;
    // The vector kernels keep a row tile's scales on the stack: at most 512 blocks a row.
    const auto& kernels = blocks <= 512 ? ConformerKernels::active() : conformerPortableKernels;
    const auto slice = [&](std::size_t begin, std::size_t end) {
        // Slices of whole 4-row tiles.
        const std::size_t first = begin * 4;
        // The last tile may be short: 10 rows make 3 tiles, the third holding rows 8 and 9.
        const std::size_t last = std::min(rows, end * 4);
        if (first >= last) return;
        // Slices of frames small enough for their int8 rows to stay in the core's cache while
        // the weight rows stream past them.
        constexpr std::size_t frameSlice = 64;
        for (std::size_t f0 = 0; f0 < x.rows(); f0 += frameSlice) {
            Q8ProductArgs args;
            args.values = x.values() + f0 * columns;
            args.scales = x.scales() + f0 * blocks;
            args.sums = x.sums() + f0 * blocks;
            args.frames = std::min(frameSlice, x.rows() - f0);
            // A block takes 34 bytes, 2 of scale and 32 of values, so a row of 640 columns takes
            // 20 × 34 = 680.
            args.weights = data + first * blocks * 34;
            args.rows = last - first;
            args.blocks = blocks;
            args.bias = bias != nullptr ? bias + first : nullptr;
            // Threads write different columns of the same output rows, so `ldOut` must be at least
            // `rows` to keep the frames apart.
            args.out = out + f0 * ldOut + first;
            args.ldOut = ldOut;
            kernels.q8Product(args);
        }
    };
    const std::size_t tiles = (rows + 3) / 4;
    if (pool == nullptr) slice(0, tiles);
    else pool->parallelFor(tiles, slice);
}

// `scratch` is overwritten, so calls that run at once need one each.
void Q8Matrix::multiply(const float* x, std::size_t count, std::size_t stride, float* out, std::size_t ldOut,
                        const float* bias, Q8Activations& scratch, ComputePool* pool) const {
    scratch.quantize(x, count, columns, stride, pool);
    multiply(scratch, out, ldOut, bias, pool);
}

std::vector<float> Q8Matrix::row(std::size_t r) const {
    std::vector<float> values(columns);
    const std::size_t blocks = columns / 32;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data) + r * blocks * 34;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint16_t half;
        // Copied bytewise, as the scale may lie at an odd address in the file's bytes.
        std::memcpy(&half, bytes + b * 34, 2);
        const float d = halfToFloat(half);
        // The cast restores the sign: with scale 0.5, byte 0xFE is −2 and gives −1.0.
        for (int j = 0; j < 32; ++j) values[b * 32 + j] = d * static_cast<std::int8_t>(bytes[b * 34 + 2 + j]);
    }
    return values;
}

}  // namespace quorlane
