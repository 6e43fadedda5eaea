/*
 * Checks the text shortestNumberText gives for a double against a table of exact spellings: whole
 * numbers, fractions, both signs of zero, infinity and NaN.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/NumberText.hpp"

namespace quorlane {
namespace base_NumberTextTests {

TEST(NumberText, ShortestFormKeepsPointZeroAndUsesExponentsAtTheEnds) {
    // 1e15 still prints in full while 1e16 turns to an exponent; at the small end 0.0001 stays
    // plain and 1.5e-05 does not.
    const std::pair<double, const char*> cases[] = {
        {5.0, "5.0"},         {0.25, "0.25"},        {300.0, "300.0"},       {0.0005, "0.0005"},
        {1e-06, "1e-06"},     {0.0001, "0.0001"},    {1.5e-05, "1.5e-05"},   {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},             {-2.5, "-2.5"},         {0.0, "0.0"},
        {-0.0, "-0.0"},       {1e16, "1e+16"},       {123456.789, "123456.789"},
        {1e15, "1000000000000000.0"},                {48000.0, "48000.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(shortestNumberText(value), text) << value;
}

}  // namespace
using namespace base_NumberTextTests;
}  // namespace quorlane
