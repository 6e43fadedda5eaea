#pragma once

#include <algorithm>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "agent/AgentObservation.hpp"
#include "base/Clock.hpp"
#include "geometry/Point.hpp"
#include "geometry/Rect.hpp"
#include "models/ModelLifecyclePolicy.hpp"

namespace quorlane {

// How much work one locate call may spend; the constructor holds every field to its least value.
struct LocateBudget {
    int maxDepth = 2;          // zoom steps, at least 0
    int maxCalls = 6;          // model calls, zooms and the final one together, at least 1
    double minTileSize = 96;   // pixels of a grid tile's shorter side needed to zoom, at least 1

    LocateBudget() = default;
    LocateBudget(int depth, int calls, double tileSize)
        : maxDepth(std::max(depth, 0)), maxCalls(std::max(calls, 1)), minTileSize(std::max(tileSize, 1.0)) {}
    static LocateBudget defaultValue() { return {}; }
    bool operator==(const LocateBudget&) const = default;
};

// Where a locator found its target.
struct LocatedPoint {
    Point desktopPoint;
    double confidence = 1;
    bool operator==(const LocatedPoint&) const = default;
};

// Progress of a locator, in the order it happens.
struct LocateStep {
    struct Zoomed {
        int depth;
        int tile;
        Rect region;  // in pixels of the image of that depth
        bool operator==(const Zoomed&) const = default;
    };
    struct NotVisible {
        int depth;  // -1: the final point fell outside the display
        bool operator==(const NotVisible&) const = default;
    };
    struct Pinpointed {
        Point desktop;
        bool operator==(const Pinpointed&) const = default;
    };
    std::variant<Zoomed, NotVisible, Pinpointed> value;
    bool operator==(const LocateStep&) const = default;
};

// Turns a short description of a screen element into one desktop point.
class RegionLocating {
public:
    virtual ~RegionLocating() = default;
    // None when the target was not found; never fails otherwise.
    virtual std::optional<LocatedPoint> locate(const std::string& target, const AgentObservation& observation,
                                               const LocateBudget& budget, std::stop_token stop) = 0;
    // A chance to release idle model resources.
    virtual void idleSweep(const ModelLifecyclePolicy& /*policy*/, WallTime /*now*/) {}
};

}  // namespace quorlane
