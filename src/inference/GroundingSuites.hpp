#pragma once

#include <string_view>
#include <vector>

#include "inference/GroundingCase.hpp"

namespace quorlane {

// The built-in benchmark suites.
namespace GroundingSuites {

// Nine boxes of 0.16 × 0.12, centred on a 3 × 3 grid (x 0.15, 0.5, 0.85; y 0.12, 0.5, 0.88), row by
// row from the top: grid-TL … grid-BR.
const std::vector<GroundingCase>& calibrationGrid();

// "calibration", "grid" and "calibrationGrid" (exact) name the calibration grid; anything else
// names nothing.
const std::vector<GroundingCase>* named(std::string_view name);

}  // namespace GroundingSuites

}  // namespace quorlane
