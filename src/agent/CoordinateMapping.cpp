/*
 * Takes a model's point back to the desktop or to image pixels, by two separate routes. The
 * desktop route undoes a whole chain and can answer none; the pixel route is one multiplication
 * per axis with no range check.
 */
#include "agent/CoordinateMapping.hpp"

#include <utility>

namespace quorlane {

std::optional<Point> CoordinateMapping::toGlobalPoint(Point p) const {
    const CoordinateChain chain = observation.chain ? *observation.chain : CoordinateChain::forObservation(observation, space);
    const Point d = chain.resolveToDesktop(p);
    const Rect& bounds = observation.displayBounds;
    // On a display spanning x from 0 to 1440, 1440 is accepted and 1440.5 gives none.
    if (d.x >= bounds.minX() && d.x <= bounds.maxX() && d.y >= bounds.minY() && d.y <= bounds.maxY()) return d;
    return std::nullopt;
}

Point CoordinateMapping::toImagePixels(Point p) const {
    const Size pixels = observation.pixelSize;
    switch (space.kind()) {
        case ModelCoordinateSpace::Kind::imagePixels: return p;
        case ModelCoordinateSpace::Kind::normalizedUnit: return {p.x * pixels.width, p.y * pixels.height};
        case ModelCoordinateSpace::Kind::downsampledPixels: {
            const Size target = space.downsampledSize().value_or(Size{});
            // For an image 2000 wide shown at 1000, x = 300 becomes 600.
            const auto factor = [](double image, double model) { return model > 0 ? image / model : 1.0; };
            return {p.x * factor(pixels.width, target.width), p.y * factor(pixels.height, target.height)};
        }
    }
    std::unreachable();
}

}  // namespace quorlane
