#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "agent/CoordinateChain.hpp"
#include "geometry/Rect.hpp"
#include "geometry/Size.hpp"

namespace quorlane {

// One screen capture as the agent sees it.
struct AgentObservation {
    std::optional<std::vector<std::uint8_t>> imageData;  // PNG bytes; absent when no image is carried
    Size pixelSize;                                      // the captured image, in pixels
    Rect displayBounds;                                  // the captured display, in desktop points
    double scaleFactor = 1;                              // image pixels per desktop point
    // The whole chain from desktop points to the model's image when it is not the standard one
    // (after a crop, for instance).
    std::optional<CoordinateChain> chain;

    // A 1000 × 1000 screen at scale 1 without image data, for runs without a real screen.
    static AgentObservation testStub() { return AgentObservation{std::nullopt, {1000, 1000}, {{0, 0}, {1000, 1000}}, 1, {}}; }

    bool operator==(const AgentObservation&) const = default;
};

}  // namespace quorlane
