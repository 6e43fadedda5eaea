#pragma once

#include <string>

namespace quorlane {

// The standard shortest text of a double that reads back as the same value, with ".0" kept on
// whole numbers and exponent notation for very small or large magnitudes:
// 5.0, 0.25, 300.0, 0.0005, 1e-06, 1e+16, -0.0, inf, -inf, nan.
std::string shortestNumberText(double value);

}  // namespace quorlane
