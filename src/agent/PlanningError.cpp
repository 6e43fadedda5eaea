/*
 * Renders a planning error as its case name, adding the message for the two kinds that carry one.
 */
#include "agent/PlanningError.hpp"

#include <utility>

namespace quorlane {

std::string PlanningError::description() const {
    switch (kind) {
        // The message is inserted unescaped, so quotes inside it appear as they are.
        case Kind::malformedToolOutput: return "malformedToolOutput(\"" + message + "\")";
        case Kind::refused: return "refused(\"" + message + "\")";
        case Kind::modelUnavailable: return "modelUnavailable";
        case Kind::coordinatesOutOfBounds: return "coordinatesOutOfBounds";
    }
    std::unreachable();
}

}  // namespace quorlane
