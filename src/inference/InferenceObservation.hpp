#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agent/AgentObservation.hpp"
#include "agent/OutcomeFeedback.hpp"
#include "windows/CapturedImage.hpp"
#include "windows/WindowInfo.hpp"

namespace quorlane {

// The input of a model adapter: a window snapshot to describe, or an agent's screen and goal.
struct InferenceObservation {
    struct Window {
        CapturedImage image;
    };
    struct Agent {
        std::string goal;
        AgentObservation observation;
        std::vector<WindowInfo> context;         // windows offered to the planner
        std::optional<OutcomeFeedback> outcome;  // absent on a goal's first step
    };

    std::variant<Window, Agent> value;

    static InferenceObservation window(CapturedImage image) { return {Window{std::move(image)}}; }
    static InferenceObservation agent(std::string goal, AgentObservation observation, std::vector<WindowInfo> context,
                                      std::optional<OutcomeFeedback> outcome) {
        return {Agent{std::move(goal), std::move(observation), std::move(context), std::move(outcome)}};
    }

    const Window* asWindow() const { return std::get_if<Window>(&value); }
    const Agent* asAgent() const { return std::get_if<Agent>(&value); }
};

}  // namespace quorlane
