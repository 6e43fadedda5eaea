#pragma once

#include <string>

namespace quorlane {

// Why a planner produced no action.
struct PlanningError {
    enum class Kind {
        malformedToolOutput,     // the model's output cannot be turned into an action
        refused,                 // the model refused
        modelUnavailable,        // no plan could be obtained
        coordinatesOutOfBounds,  // a model coordinate maps outside the captured screen
    };

    Kind kind = Kind::malformedToolOutput;
    std::string message;  // malformedToolOutput and refused only

    static PlanningError malformedToolOutput(std::string message) { return {Kind::malformedToolOutput, std::move(message)}; }
    static PlanningError refused(std::string message) { return {Kind::refused, std::move(message)}; }
    static PlanningError modelUnavailable() { return {Kind::modelUnavailable, {}}; }
    static PlanningError coordinatesOutOfBounds() { return {Kind::coordinatesOutOfBounds, {}}; }

    // The case name, and for the two cases with a text that text quoted in parentheses:
    // malformedToolOutput("no JSON object in Holo output").
    std::string description() const;

    bool operator==(const PlanningError&) const = default;
};

}  // namespace quorlane
