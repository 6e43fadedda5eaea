/*
 * Checks that widening a 16-bit half float to float gives the exact value, sign, infinity or NaN.
 */
#include "base/HalfFloat.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quorlane {
namespace base_HalfFloatTests {

TEST(HalfFloat, WidensExactly) {
    EXPECT_EQ(halfToFloat(0x3c00), 1.0f);
    EXPECT_EQ(halfToFloat(0xc000), -2.0f);
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));
    // The largest subnormal: 1023 steps of 2^-24, just under the first normal value.
    EXPECT_EQ(halfToFloat(0x03ff), std::ldexp(1023.0f, -24));
    EXPECT_EQ(halfToFloat(0x7bff), 65504.0f);
    EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
    EXPECT_TRUE(std::isinf(halfToFloat(0x7c00)));
    EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
}

}  // namespace base_HalfFloatTests
}  // namespace quorlane
