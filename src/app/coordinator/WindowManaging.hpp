#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "windows/ZonePreview.hpp"

namespace quorlane {

struct Configuration;

// The window-manager engine as the coordinator drives it (the app wraps the engine and reads the
// screens for it). Called on the main thread.
class WindowManaging {
public:
    // Called from the engine's queue with the snap preview to show, or none to hide it.
    using PendingZoneHandler = std::function<void(const std::optional<ZonePreview>&)>;

    virtual ~WindowManaging() = default;

    // Set before start().
    virtual void setOnPendingZoneChanged(PendingZoneHandler handler) = 0;
    // False when the event tap is unavailable.
    virtual bool start() = 0;
    // Safe on an engine that failed to start.
    virtual void stop() = 0;
    virtual void apply(const Configuration& configuration) = 0;
    // The displays changed: read them again.
    virtual void updateScreens() = 0;
};

// Builds a fresh, not yet started engine for a configuration.
using WindowManagerFactory = std::function<std::shared_ptr<WindowManaging>(const Configuration&)>;

}  // namespace quorlane
