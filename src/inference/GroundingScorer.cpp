/*
 * Judges a predicted point by whether it lands in the target and how far it is from the centre.
 */
#include "inference/GroundingScorer.hpp"

#include <cmath>

namespace quorlane {

GroundingScorer::Score GroundingScorer::score(std::optional<Point> predicted, const Rect& target) {
    if (!predicted) return {false, 1.0};
    const Point p = *predicted;
    const bool hit = p.x >= target.minX() && p.x <= target.maxX() && p.y >= target.minY() && p.y <= target.maxY();
    const double centreX = (target.minX() + target.maxX()) / 2;
    const double centreY = (target.minY() + target.maxY()) / 2;
    // For a 0.16 × 0.12 target centred on (0.5, 0.5), the point (0.56, 0.58) misses below the box
    // at distance 0.1.
    const double distance = std::hypot(p.x - centreX, p.y - centreY);
    // A NaN fails the comparison and is capped too.
    return {hit, distance <= 1.0 ? distance : 1.0};
}

}  // namespace quorlane
