/*
 * Holds the plain C++ kernels and picks which instruction-set level the program uses. The
 * processor is probed once, giving a list of usable levels from best to plainest, and the first
 * becomes active. active() reads that shared choice and select() replaces it, but only with a
 * level from the list.
 */
#include "conformer/ConformerKernels.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "base/HalfFloat.hpp"

namespace quorlane {

namespace {

// A weight block is 34 bytes: a half-float scale, then 32 signed values. The integer dot of a
// block is at most 32 x 128 x 128 = 524288 in size, so it fits the 32-bit sum and converts to
// float exactly. The signed products need no offset correction, so `sums` is not read.
void portableQ8Product(const Q8ProductArgs& a) {
    const std::size_t rowBytes = a.blocks * 34;
    const std::size_t width = a.blocks * 32;
    for (std::size_t f = 0; f < a.frames; ++f) {
        for (std::size_t r = 0; r < a.rows; ++r) {
            const auto* row = reinterpret_cast<const unsigned char*>(a.weights) + r * rowBytes;
            float sum = 0;
            for (std::size_t b = 0; b < a.blocks; ++b) {
                const unsigned char* block = row + b * 34;
                std::uint16_t half;
                // Copied bytewise because the block is raw bytes, with no promise of alignment for
                // a 16-bit read.
                std::memcpy(&half, block, 2);
                std::int32_t dot = 0;
                for (int j = 0; j < 32; ++j)
                    dot += static_cast<std::int32_t>(a.values[f * width + b * 32 + j]) *
                           static_cast<std::int8_t>(block[2 + j]);
                sum += static_cast<float>(dot) * halfToFloat(half) * a.scales[f * a.blocks + b];
            }
            a.out[f * a.ldOut + r] = sum + (a.bias != nullptr ? a.bias[r] : 0.0f);
        }
    }
}

void portableFloatDots(const FloatDotArgs& a) {
    for (std::size_t i = 0; i < a.aRows; ++i)
        for (std::size_t j = 0; j < a.bRows; ++j) {
            float sum = 0;
            for (std::size_t k = 0; k < a.length; ++k) sum += a.a[i * a.aStride + k] * a.b[j * a.bStride + k];
            a.out[i * a.ldOut + j] = sum;
        }
}

// Order is the preference. The portable set goes in unconditionally and last, so the list is never
// empty and front() on it is valid; a processor with AVX2, FMA and F16C but no VNNI gets "avx2",
// then "portable".
std::vector<const ConformerKernelSet*> detectKernelSets() {
    std::vector<const ConformerKernelSet*> sets;
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    if (avx2 && __builtin_cpu_supports("avx512vnni") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw"))
        sets.push_back(&conformerAvx512VnniKernels);
    if (avx2 && __builtin_cpu_supports("avxvnni")) sets.push_back(&conformerAvxVnniKernels);
    if (avx2) sets.push_back(&conformerAvx2Kernels);
    sets.push_back(&conformerPortableKernels);
    return sets;
}

const std::vector<const ConformerKernelSet*>& conformerKernelSets() {
    static const std::vector<const ConformerKernelSet*> sets = detectKernelSets();
    return sets;
}

// A local static, so the probe has finished before the first use, even from another file's static
// initialiser.
std::atomic<const ConformerKernelSet*>& activeKernelSet() {
    static std::atomic<const ConformerKernelSet*> active{conformerKernelSets().front()};
    return active;
}

}  // namespace

const ConformerKernelSet conformerPortableKernels{"portable", portableQ8Product, portableFloatDots};

namespace ConformerKernels {

// Relaxed order is enough, as only the pointer changes and the sets it points to are constants.
const ConformerKernelSet& active() { return *activeKernelSet().load(std::memory_order_relaxed); }

std::span<const ConformerKernelSet* const> supported() { return conformerKernelSets(); }

// An unknown or unsupported name leaves the active level as it was. A reference taken earlier from
// active() keeps its old level.
bool select(std::string_view name) {
    for (const auto* set : conformerKernelSets()) {
        if (name == set->name) {
            activeKernelSet().store(set, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

}  // namespace ConformerKernels

}  // namespace quorlane
