#pragma once

// Cosine arithmetic shared by the ranker and the embedding views: single-precision elements are
// widened to double before multiplying, and sums are kept in double precision. The loops work on
// pairs of doubles in vector registers (GCC vector extensions) with several independent sums,
// which is what keeps ranking a thousand windows within a few milliseconds.

#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorlane::vector_math {

using Float2 = float __attribute__((vector_size(8)));
using Double2 = double __attribute__((vector_size(16)));

inline Double2 load2(const float* p) {
#if defined(__SSE2__)
    // One packed conversion; the generic form compiles to two scalar ones.
    const __m128 f = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p)));
    return reinterpret_cast<Double2>(_mm_cvtps_pd(f));
#else
    Float2 f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, Double2);
#endif
}

inline Double2 load2(const double* p) {
    Double2 d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

inline double squaredNorm(std::span<const float> v) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= v.size(); i += 4) {
        const double a0 = v[i], a1 = v[i + 1], a2 = v[i + 2], a3 = v[i + 3];
        s0 += a0 * a0;
        s1 += a1 * a1;
        s2 += a2 * a2;
        s3 += a3 * a3;
    }
    for (; i < v.size(); ++i) s0 += static_cast<double>(v[i]) * v[i];
    return (s0 + s1) + (s2 + s3);
}

// The dot product of `a` and `b` and the squared norm of `b`; both have the same length.
template <class A>
void dotAndNorm(std::span<const A> a, std::span<const float> b, double& dot, double& bNormSquared) {
    Double2 d0{}, d1{}, d2{}, d3{};
    Double2 n0{}, n1{}, n2{}, n3{};
    std::size_t i = 0;
    const std::size_t n = a.size();
    for (; i + 8 <= n; i += 8) {
        const Double2 y0 = load2(b.data() + i), y1 = load2(b.data() + i + 2);
        const Double2 y2 = load2(b.data() + i + 4), y3 = load2(b.data() + i + 6);
        d0 += load2(a.data() + i) * y0;
        d1 += load2(a.data() + i + 2) * y1;
        d2 += load2(a.data() + i + 4) * y2;
        d3 += load2(a.data() + i + 6) * y3;
        n0 += y0 * y0;
        n1 += y1 * y1;
        n2 += y2 * y2;
        n3 += y3 * y3;
    }
    const Double2 ds = (d0 + d1) + (d2 + d3);
    const Double2 ns = (n0 + n1) + (n2 + n3);
    dot = ds[0] + ds[1];
    bNormSquared = ns[0] + ns[1];
    for (; i < n; ++i) {
        const double y = b[i];
        dot += static_cast<double>(a[i]) * y;
        bNormSquared += y * y;
    }
}

// The cosine of `a` (whose squared norm is given) and `b`, which have the same length; 0 when
// either norm is 0. `a` may already be widened to double.
template <class A>
double cosine(std::span<const A> a, double aNormSquared, std::span<const float> b) {
    double dot = 0;
    double bNormSquared = 0;
    dotAndNorm(a, b, dot, bNormSquared);
    if (!(aNormSquared > 0) || !(bNormSquared > 0)) return 0;
    return dot / (std::sqrt(aNormSquared) * std::sqrt(bNormSquared));
}

}  // namespace quorlane::vector_math
