#pragma once

#include <string>
#include <vector>

#include "agent/PixelTransform.hpp"
#include "models/ModelCoordinateSpace.hpp"

namespace quorlane {

struct AgentObservation;

// The ordered steps from desktop points to the coordinates of the image a model is shown.
struct CoordinateChain {
    std::vector<PixelTransform> transforms;

    CoordinateChain() = default;
    explicit CoordinateChain(std::vector<PixelTransform> steps) : transforms(std::move(steps)) {}

    // A new chain with `step` added nearest the model.
    CoordinateChain appending(PixelTransform step) const;
    // Desktop point to model point.
    Point toModel(Point p) const;
    // Model point to desktop point, each step inverted in reverse order.
    Point resolveToDesktop(Point p) const;
    // Every step folded into one, starting from the identity.
    PixelTransform composed() const;
    // The non-empty step labels joined by " → ".
    std::string provenance() const;

    // Display offset, backing scale, then the model space's own step.
    static CoordinateChain forObservation(const AgentObservation& observation, const ModelCoordinateSpace& space);

    bool operator==(const CoordinateChain&) const = default;
};

}  // namespace quorlane
