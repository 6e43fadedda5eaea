// AVX2 + FMA: int8 products through maddubs and madd (16-bit pairs cannot overflow: 2 x 128 x 127).
#include "conformer/ConformerKernels.hpp"

#define QUORLANE_Q8_DOT(magnitudes, values) \
    _mm256_madd_epi16(_mm256_maddubs_epi16((magnitudes), (values)), _mm256_set1_epi16(1))
#define QUORLANE_KERNEL_SET_NAME conformerAvx2Kernels
#define QUORLANE_KERNEL_LEVEL "avx2"
#include "conformer/ConformerKernelBody.inc"
