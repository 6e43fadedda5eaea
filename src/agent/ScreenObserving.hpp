#pragma once

#include <optional>

#include "agent/AgentObservation.hpp"

namespace quorlane {

// Captures the screen as the agent sees it; none when nothing could be captured.
class ScreenObserving {
public:
    virtual ~ScreenObserving() = default;
    virtual std::optional<AgentObservation> observe() = 0;
};

}  // namespace quorlane
