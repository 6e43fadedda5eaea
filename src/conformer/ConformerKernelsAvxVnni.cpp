// AVX-VNNI: one vpdpbusd per 32 int8 products.
#include "conformer/ConformerKernels.hpp"

// The first operand is read as unsigned bytes, the second as signed; products are summed without
// 16-bit saturation.
#define QUORLANE_Q8_DOT(magnitudes, values) _mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), (magnitudes), (values))
#define QUORLANE_KERNEL_SET_NAME conformerAvxVnniKernels
#define QUORLANE_KERNEL_LEVEL "avx-vnni"
#include "conformer/ConformerKernelBody.inc"
