#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/ComputePool.hpp"

namespace quorlane {

// Leaves new elements uninitialised: a loader overwrites them at once, and zero-filling a
// model's worth of values first would cost as much as reading them.
template <typename T>
struct WhisperUninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = WhisperUninitialisedAllocator<U>;
    };
    WhisperUninitialisedAllocator() = default;
    template <typename U>
    WhisperUninitialisedAllocator(const WhisperUninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// A row-major matrix of half-precision values. The decoder's products with one or a few rows
// are bound by memory, so its weights are kept at half the bytes and widened while they are read.
// The values are its own, or a loaded model's, kept in the model's shared weight region.
struct WhisperHalfMatrix {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<std::uint16_t, WhisperUninitialisedAllocator<std::uint16_t>> values;
    const std::uint16_t* shared = nullptr;  // rows × columns values in `store`, when set
    std::shared_ptr<const void> store;      // keeps `shared` alive

    // From this many input rows on, products go to the matrix library (see multiplyTransposed).
    static constexpr std::size_t libraryFromRows = 16;

    static WhisperHalfMatrix from(const std::vector<float>& values, std::size_t rows, std::size_t columns);
    // Rounds rows × columns floats into this matrix's own values, reusing their memory.
    void assign(const float* values, std::size_t rows, std::size_t columns);
    bool empty() const { return shared == nullptr && values.empty(); }
    const std::uint16_t* data() const { return shared != nullptr ? shared : values.data(); }
    float at(std::size_t row, std::size_t column) const;

    // out[i][rows] = x[i][columns] · thisᵀ for each of the `count` rows of x. A few rows are bound
    // by memory and read the halves directly; many rows (the encoder's 1500) go to the matrix
    // library, the threads widening this matrix into `widened` first (a buffer the caller keeps,
    // so it is allocated once; a local one without it).
    void multiplyTransposed(const float* x, std::size_t count, float* out, ComputePool& pool,
                            std::vector<float>* widened = nullptr) const;
    // How the product with fewer than libraryFromRows input rows is cut for the threads: slices
    // of this many weight rows (about 64 KiB of halves, so that the threads finish together).
    std::size_t sliceRowsForFewRows() const;
    std::size_t slicesForFewRows() const {
        const std::size_t size = sliceRowsForFewRows();
        return (rows + size - 1) / size;
    }
    // The same for this matrix's rows [rowBegin, rowEnd) only, on the calling thread.
    void multiplyTransposedRows(const float* x, std::size_t count, float* out, std::size_t rowBegin,
                                std::size_t rowEnd) const;
};

}  // namespace quorlane
