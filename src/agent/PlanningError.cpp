#include "agent/PlanningError.hpp"

namespace quorlane {

std::string PlanningError::description() const {
    switch (kind) {
        case Kind::malformedToolOutput: return "malformedToolOutput(\"" + message + "\")";
        case Kind::refused: return "refused(\"" + message + "\")";
        case Kind::modelUnavailable: return "modelUnavailable";
        case Kind::coordinatesOutOfBounds: return "coordinatesOutOfBounds";
    }
    return "unknown";
}

}  // namespace quorlane
