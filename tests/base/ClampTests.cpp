// Conversions at the edges: what a NaN, an infinity or a huge value becomes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/Clamp.hpp"

namespace quorlane {
namespace base_ClampTests {

using namespace std::chrono_literals;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(Clamp, FractionsAndPercentagesStayInsideTheWhole) {
    // Percentages round to the nearest whole: 0.004 gives 0, 0.005 gives 1 and 0.999 gives 100, so
    // 100 does not prove that the whole was reached. NaN counts as 0.
    const struct {
        double fraction;
        double clamped;
        int percent;
    } cases[] = {
        {0.0, 0.0, 0}, {0.004, 0.004, 0}, {0.005, 0.005, 1}, {0.5, 0.5, 50}, {0.999, 0.999, 100},
        {1.0, 1.0, 100}, {1.5, 1.0, 100}, {-0.2, 0.0, 0}, {1e300, 1.0, 100}, {-inf, 0.0, 0},
        {inf, 1.0, 100}, {nan, 0.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(clampedFraction(c.fraction), c.clamped);
        EXPECT_EQ(clampedPercent(c.fraction), c.percent);
    }
}

TEST(Clamp, DurationsNeverOverflowTheirCast) {
    // The default ceiling, about 3.2e16 ns, which fits in 64 bits. 1e12 seconds would be 1e21 ns
    // and would not, so it must be cut before the cast.
    const std::chrono::nanoseconds year = std::chrono::hours(24 * 365);
    const struct {
        double seconds;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {0.0, 0ns}, {-1.0, 0ns}, {nan, 0ns}, {-inf, 0ns}, {0.5, 500ms}, {2.4, 2400ms},
        {86400.0, 24h}, {inf, year}, {1e300, year}, {1e12, year},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(clampedDuration(std::chrono::duration<double>(c.seconds)), c.expected);
    }
    // A second argument replaces the ceiling of one year.
    EXPECT_EQ(clampedDuration(std::chrono::duration<double>(inf), 5s), 5s);
}

TEST(Clamp, WholeNumbersCutTowardsZeroAndSaturateAt64Bits) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    // 9223372036854775808.0 is 2^63, one more than the largest int64, so it has to saturate, while
    // -2^63 is exactly the smallest and fits. Doubles just below 2^63 lie 1024 apart, so
    // 9223372036854774784 is the largest that converts unchanged.
    const struct {
        double value;
        std::int64_t expected;
    } cases[] = {
        {12.9, 12}, {-3.7, -3}, {nan, 0}, {inf, most}, {-inf, least},
        {9223372036854775808.0, most}, {-9223372036854775808.0, least}, {9223372036854774784.0, 9223372036854774784},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(clampedWholeNumber(c.value), c.expected);
    }
}

}  // namespace
using namespace base_ClampTests;
}  // namespace quorlane
