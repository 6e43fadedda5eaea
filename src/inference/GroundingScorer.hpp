#pragma once

#include <optional>

#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"

namespace quorlane {

// Scores one predicted point against a case's target rectangle (unit coordinates).
namespace GroundingScorer {

struct Score {
    bool hit = false;
    double distance = 1;  // to the target's centre, capped at 1

    bool operator==(const Score&) const = default;
};

// A hit is a point inside the rectangle or on its edges. The distance is the straight line to
// the centre, capped at 1.0; no point, and a distance that is not a number, score 1.0.
Score score(std::optional<Point> predicted, const Rect& target);

}  // namespace GroundingScorer

}  // namespace quorlane
