#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string_view>

#include "base/ComputePool.hpp"
#include "conformer/ConformerKernels.hpp"
#include "conformer/Q8Matrix.hpp"

namespace quorlane {
namespace conformer_ConformerKernelsTests {

// Q8_0 rows of random weights over the whole int8 range a file may hold, -128 included (the
// converter writes -127…127, but nothing in the format forbids -128).
std::vector<std::byte> randomQ8(std::size_t rows, std::size_t columns, std::mt19937& random) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<std::byte> bytes(rows * columns / 32 * 34);
    for (std::size_t b = 0; b < rows * columns / 32; ++b) {
        // A power-of-two scale is exact in f16.
        const std::uint16_t half = 0x2000 + static_cast<std::uint16_t>(random() % 4) * 0x400;
        std::memcpy(&bytes[b * 34], &half, 2);
        for (int j = 0; j < 32; ++j)
            bytes[b * 34 + 2 + static_cast<std::size_t>(j)] =
                static_cast<std::byte>(static_cast<std::int8_t>(std::clamp(std::lround(normal(random) * 60), -128L, 127L)));
    }
    return bytes;
}

// Every level the processor runs against the portable one on odd shapes (tails of rows, frames
// and blocks past the last group of eight), with and without a bias, on one thread and on a pool:
// the same numbers. The first row is all -128 and the second all 127 against a first frame at
// full scale, the extremes of the products.
TEST(ConformerKernels, EveryLevelMatchesThePortableProducts) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    ComputePool pool(3);
    for (const auto& [rows, columns, frames] :
         {std::tuple{1, 32, 1}, {7, 64, 3}, {33, 96, 5}, {12, 288, 4}, {9, 640, 3}, {130, 1024, 9}, {14, 640, 1}}) {
        auto weights = randomQ8(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns), random);
        for (std::size_t r = 0; r < std::min<std::size_t>(2, static_cast<std::size_t>(rows)); ++r)
            for (std::size_t b = 0; b < static_cast<std::size_t>(columns) / 32; ++b)
                for (std::size_t j = 0; j < 32; ++j)
                    weights[(r * static_cast<std::size_t>(columns) / 32 + b) * 34 + 2 + j] =
                        static_cast<std::byte>(r == 0 ? 0x80 : 0x7f);
        const Q8Matrix matrix{weights.data(), static_cast<std::size_t>(rows), static_cast<std::size_t>(columns)};
        std::vector<float> x(static_cast<std::size_t>(frames * columns)), bias(static_cast<std::size_t>(rows));
        for (auto& v : x) v = normal(random);
        for (int c = 0; c < columns; ++c) x[static_cast<std::size_t>(c)] = c % 3 == 0 ? -1.0f : 1.0f;
        for (auto& v : bias) v = normal(random);
        Q8Activations activations;
        activations.quantize(x.data(), static_cast<std::size_t>(frames), static_cast<std::size_t>(columns),
                             static_cast<std::size_t>(columns));
        ASSERT_TRUE(ConformerKernels::select("portable"));
        std::vector<float> expected(static_cast<std::size_t>(frames * rows));
        matrix.multiply(activations, expected.data(), static_cast<std::size_t>(rows), bias.data(), nullptr);

        // The int8 product is close to the float product of the widened weights.
        for (int f = 0; f < frames; ++f)
            for (int r = 0; r < rows; ++r) {
                const auto row = matrix.row(static_cast<std::size_t>(r));
                double exact = bias[static_cast<std::size_t>(r)];
                double magnitude = 0;
                for (int c = 0; c < columns; ++c) {
                    exact += static_cast<double>(row[static_cast<std::size_t>(c)]) * x[static_cast<std::size_t>(f * columns + c)];
                    magnitude += std::fabs(row[static_cast<std::size_t>(c)] * x[static_cast<std::size_t>(f * columns + c)]);
                }
                EXPECT_NEAR(expected[static_cast<std::size_t>(f * rows + r)], exact, 0.01 * magnitude + 1e-4);
            }

        // The vector levels share one order of float sums: the same bits.
        std::optional<std::vector<float>> vector;
        for (const auto* level : ConformerKernels::supported()) {
            ASSERT_TRUE(ConformerKernels::select(level->name));
            for (auto* threads : {static_cast<ComputePool*>(nullptr), &pool}) {
                std::vector<float> actual(expected.size());
                matrix.multiply(activations, actual.data(), static_cast<std::size_t>(rows), bias.data(), threads);
                for (std::size_t i = 0; i < actual.size(); ++i)
                    ASSERT_NEAR(actual[i], expected[i], 1e-4f * (1 + std::fabs(expected[i]))) << level->name << " " << rows;
                if (std::string_view(level->name) == "portable") continue;
                if (vector) EXPECT_EQ(actual, *vector) << level->name << " " << rows;
                else vector = actual;
            }
        }
    }
    ConformerKernels::select(ConformerKernels::supported().front()->name);
}

TEST(ConformerKernels, FloatDotsOfEveryLevelMatchPlainSums) {
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const auto& [aRows, bRows, length] : {std::tuple{1, 1, 3}, {5, 7, 17}, {9, 4, 128}}) {
        std::vector<float> a(static_cast<std::size_t>(aRows * length)), b(static_cast<std::size_t>(bRows * length));
        for (auto& v : a) v = normal(random);
        for (auto& v : b) v = normal(random);
        for (const auto* level : ConformerKernels::supported()) {
            std::vector<float> out(static_cast<std::size_t>(aRows * bRows));
            level->floatDots({a.data(), static_cast<std::size_t>(aRows), static_cast<std::size_t>(length), b.data(),
                              static_cast<std::size_t>(bRows), static_cast<std::size_t>(length),
                              static_cast<std::size_t>(length), out.data(), static_cast<std::size_t>(bRows)});
            for (int i = 0; i < aRows; ++i)
                for (int j = 0; j < bRows; ++j) {
                    double sum = 0;
                    for (int k = 0; k < length; ++k)
                        sum += static_cast<double>(a[static_cast<std::size_t>(i * length + k)]) *
                               b[static_cast<std::size_t>(j * length + k)];
                    EXPECT_NEAR(out[static_cast<std::size_t>(i * bRows + j)], sum, 1e-4) << level->name;
                }
        }
    }
}

}  // namespace conformer_ConformerKernelsTests
}  // namespace quorlane
