#pragma once

#include <optional>

#include "agent/AgentObservation.hpp"
#include "agent/CoordinateMapping.hpp"
#include "models/ModelCoordinateSpace.hpp"

namespace quorlane {

// What an adapter needs besides the reply to read coordinates.
struct ParseContext {
    ModelCoordinateSpace coordinateSpace = ModelCoordinateSpace::imagePixels();
    std::optional<AgentObservation> observation;  // the capture the model looked at

    // The mapping of that space over that capture; none without an observation.
    std::optional<CoordinateMapping> mapping() const {
        if (!observation) return std::nullopt;
        return CoordinateMapping{coordinateSpace, *observation};
    }
};

}  // namespace quorlane
