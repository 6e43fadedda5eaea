/*
 * Formats a double by splitting it into its shortest digits and a decimal exponent, then placing
 * the point by hand. Special values and zero return early, since shortestDigits needs a finite,
 * non-zero magnitude.
 */
#include "base/NumberText.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quorlane {

namespace {

// Shortest round-trip digits and decimal exponent of a finite, non-zero |value|:
// value = 0.d1d2d3... × 10^exponent.
void shortestDigits(double magnitude, std::string& digits, int& exponent) {
    // to_chars without a precision gives the shortest round-trip form: d[.ddd]e±XX.
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof(buffer), magnitude, std::chars_format::scientific).ptr;
    std::string sci(buffer, end);
    auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    // The + 1 moves the point before the first digit: 12.5 prints as 1.25e+01 and becomes digits
    // 125 with exponent 2.
    exponent = std::atoi(sci.c_str() + e + 1) + 1;
    digits.clear();
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

}  // namespace

std::string shortestNumberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // signbit also sees the sign of -0.0, which a comparison with zero would miss.
    const std::string sign = std::signbit(value) ? "-" : "";
    const double magnitude = std::fabs(value);
    if (magnitude == 0) return sign + "0.0";

    std::string digits;
    int exponent = 0;
    shortestDigits(magnitude, digits, exponent);

    const bool exponential = magnitude < 1e-4 || magnitude >= 9007199254740992.0;  // 2^53
    if (exponential) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        int e = exponent - 1;
        out += fmt::format("e{}{:02}", e < 0 ? '-' : '+', std::abs(e));
        return out;
    }
    // 0.0005 has digits 5 and exponent -3, so three zeros go in after the point.
    if (exponent <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent), '0') + digits;
    const auto integerDigits = static_cast<std::size_t>(exponent);
    // 300 has digits 3 and exponent 3, so two zeros are appended before the .0.
    if (digits.size() <= integerDigits) return sign + digits + std::string(integerDigits - digits.size(), '0') + ".0";
    return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

}  // namespace quorlane
