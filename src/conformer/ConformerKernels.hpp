#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorlane {

// The arguments of one int8 product tile: `frames` activation rows quantised in 32-wide blocks
// (signed values and a scale per block) against `rows` Q8_0 weight rows;
// out[f * ldOut + r] = bias[r] + sum over blocks of scale products times the integer dot product.
struct Q8ProductArgs {
    const std::int8_t* values = nullptr;     // frames x (blocks * 32)
    const float* scales = nullptr;           // frames x blocks
    const std::int32_t* sums = nullptr;      // frames x blocks: each block's values added up
    std::size_t frames = 0;
    const std::byte* weights = nullptr;      // rows x blocks x 34 bytes
    std::size_t rows = 0;
    std::size_t blocks = 0;
    const float* bias = nullptr;             // rows, or none
    float* out = nullptr;
    std::size_t ldOut = 0;
};

// Dot products of float rows: out[i * ldOut + j] = a_i . b_j over `length` values.
struct FloatDotArgs {
    const float* a = nullptr;
    std::size_t aRows = 0;
    std::size_t aStride = 0;
    const float* b = nullptr;
    std::size_t bRows = 0;
    std::size_t bStride = 0;
    std::size_t length = 0;
    float* out = nullptr;
    std::size_t ldOut = 0;
};

// One instruction-set level of the numeric kernels.
struct ConformerKernelSet {
    const char* name;
    void (*q8Product)(const Q8ProductArgs&);
    void (*floatDots)(const FloatDotArgs&);
};

namespace ConformerKernels {

// The best level this processor runs: "avx512-vnni", "avx-vnni", "avx2" or "portable".
const ConformerKernelSet& active();
// Every level this processor can run, best first (for tests and benchmarks).
std::span<const ConformerKernelSet* const> supported();
// Makes the named level the active one; false when the processor cannot run it.
bool select(std::string_view name);

}  // namespace ConformerKernels

// The levels, each compiled for its own instruction set (never called unless the processor has it).
extern const ConformerKernelSet conformerPortableKernels;
extern const ConformerKernelSet conformerAvx2Kernels;
extern const ConformerKernelSet conformerAvxVnniKernels;
extern const ConformerKernelSet conformerAvx512VnniKernels;

}  // namespace quorlane
