// AVX-512 VNNI on 256-bit registers (EVEX encoding, 32 registers for the tiles).
#include "conformer/ConformerKernels.hpp"

#define QUORLANE_Q8_DOT(magnitudes, values) _mm256_dpbusd_epi32(_mm256_setzero_si256(), (magnitudes), (values))
#define QUORLANE_KERNEL_SET_NAME conformerAvx512VnniKernels
#define QUORLANE_KERNEL_LEVEL "avx512-vnni"
#include "conformer/ConformerKernelBody.inc"
