/*
 * Builds and walks the ordered steps that take a desktop point to the coordinates of a model's
 * image. forObservation assembles them from a capture's display bounds, scale and pixel size;
 * toModel applies them front to back and resolveToDesktop undoes them back to front, so the order
 * of the vector decides the result.
 */
#include "agent/CoordinateChain.hpp"

#include "agent/AgentObservation.hpp"

namespace quorlane {

CoordinateChain CoordinateChain::appending(PixelTransform step) const {
    CoordinateChain out = *this;
    out.transforms.push_back(std::move(step));
    return out;
}

Point CoordinateChain::toModel(Point p) const {
    for (const auto& step : transforms) p = step.apply(p);
    return p;
}

Point CoordinateChain::resolveToDesktop(Point p) const {
    // With a display origin of (100, 50) and scale 2, the model point (20, 20) is first unscaled
    // to (10, 10) and then shifted to (110, 60); undoing the shift first would give a different
    // point.
    for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) p = it->invert(p);
    return p;
}

PixelTransform CoordinateChain::composed() const {
    PixelTransform out = PixelTransform::identity();
    for (const auto& step : transforms) out = out.then(step);
    return out;
}

std::string CoordinateChain::provenance() const {
    std::string out;
    for (const auto& step : transforms) {
        if (step.label.empty()) continue;
        if (!out.empty()) out += " \u2192 ";
        out += step.label;
    }
    return out;
}

CoordinateChain CoordinateChain::forObservation(const AgentObservation& observation, const ModelCoordinateSpace& space) {
    CoordinateChain chain;
    const Rect& bounds = observation.displayBounds;
    // The origin comes off before scaling because it is in desktop points, while the factors below
    // divide by image pixels.
    chain.transforms.push_back(PixelTransform::translate({-bounds.origin.x, -bounds.origin.y}, "display"));
    const double scale = observation.scaleFactor > 0 ? observation.scaleFactor : 1;
    chain.transforms.push_back(PixelTransform::scaling(scale, "backingScale"));

    // A degenerate image axis keeps the factor 1 rather than dividing by zero.
    const auto factor = [](double numerator, double pixels) { return pixels > 0 ? numerator / pixels : 1.0; };
    const Size pixels = observation.pixelSize;
    switch (space.kind()) {
        case ModelCoordinateSpace::Kind::imagePixels: break;
        case ModelCoordinateSpace::Kind::normalizedUnit:
            // In an image 2000 pixels wide, x = 500 becomes 0.25.
            chain.transforms.push_back(
                {{factor(1, pixels.width), factor(1, pixels.height)}, {0, 0}, "normalize"});
            break;
        case ModelCoordinateSpace::Kind::downsampledPixels: {
            const Size target = space.downsampledSize().value_or(Size{});
            chain.transforms.push_back(
                {{factor(target.width, pixels.width), factor(target.height, pixels.height)}, {0, 0}, "downsample"});
            break;
        }
    }
    return chain;
}

}  // namespace quorlane
