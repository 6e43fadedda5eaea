// AVX-512 VNNI: two blocks of 32 int8 products per 512-bit vpdpbusd; the last blocks of a row and
// the float dots on 256-bit registers, as the AVX-VNNI level runs them.
#include <immintrin.h>

#include "conformer/ConformerKernels.hpp"

namespace {

// Two frames' four pair sums each (lanes 0-7 one block, 8-15 the next) reduced to the sixteen block
// sums, frame 0's eight blocks in order, then frame 1's.
inline __m512i conformerWideBlockSums(const __m512i p[4], const __m512i q[4]) {
    const auto pairs = [](__m512i x, __m512i y) {
        return _mm512_add_epi32(_mm512_unpacklo_epi32(x, y), _mm512_unpackhi_epi32(x, y));
    };
    const auto quads = [&](const __m512i s[4]) {
        const __m512i t0 = pairs(s[0], s[1]);
        const __m512i t1 = pairs(s[2], s[3]);
        // Each 128-bit lane now holds that lane's sums of the four pairs, in pair order.
        return _mm512_add_epi32(_mm512_unpacklo_epi64(t0, t1), _mm512_unpackhi_epi64(t0, t1));
    };
    const __m512i u0 = quads(p);
    const __m512i u1 = quads(q);
    // Lanes 0+1 of a pair sum are its first block, 2+3 its second: the even blocks, then the odd.
    const __m512i v = _mm512_add_epi32(_mm512_shuffle_i32x4(u0, u1, _MM_SHUFFLE(2, 0, 2, 0)),
                                       _mm512_shuffle_i32x4(u0, u1, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15), v);
}

inline __m512 conformerJoin(__m256 low, __m256 high) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
}

// The groups of eight blocks, frames taken two at a time in one register (the second of a pair a
// copy of the first when F is odd; tiles of four frames measured slower). The float steps per
// lane are those of the 256-bit groups, so both levels give the same bits. Each weight is taken
// as w + 128 (unsigned) times x, and 128 times the block's sum of x taken off in integers: exact
// for every int8 weight, -128 included, and no sign flips per frame.
template <int R, int F>
inline std::size_t conformerQ8Groups512(const quorlane::Q8ProductArgs& a, std::size_t r0, std::size_t f0,
                                        const float* rowScales, __m256 (&acc)[R][F]) {
    constexpr int pairs = (F + 1) / 2;
    const std::size_t rowBytes = a.blocks * 34;
    const std::size_t width = a.blocks * 32;
    const unsigned char* weights = reinterpret_cast<const unsigned char*>(a.weights);
    std::size_t frames[pairs][2];
    for (int j = 0; j < pairs; ++j) {
        frames[j][0] = f0 + 2 * j;
        frames[j][1] = f0 + (2 * j + 1 < F ? 2 * j + 1 : 2 * j);
    }
    const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
    __m512 wide[R][pairs];
    for (int r = 0; r < R; ++r)
        for (int j = 0; j < pairs; ++j) wide[r][j] = _mm512_setzero_ps();
    const auto halves = [](const void* low, const void* high) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(static_cast<const __m256i*>(low))),
                                  _mm256_loadu_si256(static_cast<const __m256i*>(high)), 1);
    };
    std::size_t b = 0;
    if constexpr (F == 1 && R % 2 == 0) {
        // One frame (a decoder step): rows taken two at a time in one register instead, so no
        // half of the sums is a copy. Each lane's float steps are those of the frame pairs.
        const std::size_t frame = f0;
        for (; b + 8 <= a.blocks; b += 8) {
            const __m256 dx1 = _mm256_loadu_ps(a.scales + frame * a.blocks + b);
            const __m512 dx = conformerJoin(dx1, dx1);
            const __m256i sum1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.sums + frame * a.blocks + b));
            const __m512i offsets = _mm512_slli_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(sum1), sum1, 1), 7);
            __m512i x[4];
            for (int k = 0; k < 4; ++k) x[k] = _mm512_loadu_si512(a.values + frame * width + (b + 2 * k) * 32);
            for (int r = 0; r < R; r += 2) {
                __m512i p[4];
                __m512i q[4];
                for (int half = 0; half < 2; ++half) {
                    const unsigned char* row = weights + (r0 + r + half) * rowBytes + b * 34 + 2;
                    for (int k = 0; k < 4; ++k) {
                        const __m512i w = _mm512_xor_si512(halves(row + 2 * k * 34, row + (2 * k + 1) * 34), bias);
                        (half == 0 ? p : q)[k] = _mm512_dpbusd_epi32(_mm512_setzero_si512(), w, x[k]);
                    }
                }
                const __m512 rowScales2 = conformerJoin(_mm256_loadu_ps(rowScales + r * a.blocks + b),
                                                        _mm256_loadu_ps(rowScales + (r + 1) * a.blocks + b));
                const __m512i dots = _mm512_sub_epi32(conformerWideBlockSums(p, q), offsets);
                wide[r][0] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots), _mm512_mul_ps(rowScales2, dx), wide[r][0]);
            }
        }
        for (int r = 0; r < R; r += 2) {
            acc[r][0] = _mm512_castps512_ps256(wide[r][0]);
            acc[r + 1][0] = _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(wide[r][0]), 1));
        }
        return b;
    }
    for (; b + 8 <= a.blocks; b += 8) {
        __m512 dx[pairs];
        __m512i offsets[pairs];
        for (int j = 0; j < pairs; ++j) {
            dx[j] = _mm512_castsi512_ps(halves(a.scales + frames[j][0] * a.blocks + b, a.scales + frames[j][1] * a.blocks + b));
            offsets[j] = _mm512_slli_epi32(halves(a.sums + frames[j][0] * a.blocks + b, a.sums + frames[j][1] * a.blocks + b), 7);
        }
        for (int r = 0; r < R; ++r) {
            const unsigned char* row = weights + (r0 + r) * rowBytes + b * 34 + 2;
            __m512i w[4];
            for (int k = 0; k < 4; ++k) w[k] = _mm512_xor_si512(halves(row + 2 * k * 34, row + (2 * k + 1) * 34), bias);
            const __m256 rowScale = _mm256_loadu_ps(rowScales + r * a.blocks + b);
            const __m512 rowScales2 = conformerJoin(rowScale, rowScale);
            for (int j = 0; j < pairs; ++j) {
                __m512i p[4];
                __m512i q[4];
                for (int k = 0; k < 4; ++k) {
                    p[k] = _mm512_dpbusd_epi32(_mm512_setzero_si512(), w[k],
                                               _mm512_loadu_si512(a.values + frames[j][0] * width + (b + 2 * k) * 32));
                    q[k] = 2 * j + 1 < F ? _mm512_dpbusd_epi32(_mm512_setzero_si512(), w[k],
                                                               _mm512_loadu_si512(a.values + frames[j][1] * width +
                                                                                  (b + 2 * k) * 32))
                                         : p[k];
                }
                const __m512i dots = _mm512_sub_epi32(conformerWideBlockSums(p, q), offsets[j]);
                wide[r][j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dots), _mm512_mul_ps(rowScales2, dx[j]), wide[r][j]);
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int f = 0; f < F; ++f) {
            const __m512 both = wide[r][f / 2];
            acc[r][f] = f % 2 == 0 ? _mm512_castps512_ps256(both)
                                   : _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(both), 1));
        }
    return b;
}

}  // namespace

#define QUORLANE_Q8_DOT(magnitudes, values) _mm256_dpbusd_epi32(_mm256_setzero_si256(), (magnitudes), (values))
#define QUORLANE_Q8_GROUPS conformerQ8Groups512
#define QUORLANE_KERNEL_SET_NAME conformerAvx512VnniKernels
#define QUORLANE_KERNEL_LEVEL "avx512-vnni"
#include "conformer/ConformerKernelBody.inc"
