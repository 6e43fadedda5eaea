#pragma once

#include <optional>

#include "agent/AgentObservation.hpp"
#include "models/ModelCoordinateSpace.hpp"

namespace quorlane {

// Turns a point a model gave for a capture back into a desktop point.
struct CoordinateMapping {
    ModelCoordinateSpace space;
    AgentObservation observation;

    // Through the observation's own chain when it has one (the space is then not consulted),
    // else the standard chain. None when the point falls outside the captured display (edges
    // count as inside); points are never clamped.
    std::optional<Point> toGlobalPoint(Point p) const;
    // The model point in pixels of the captured image, from the space alone.
    Point toImagePixels(Point p) const;
};

}  // namespace quorlane
