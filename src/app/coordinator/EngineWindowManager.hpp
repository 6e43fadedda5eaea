#pragma once

#include <functional>
#include <memory>

#include "app/coordinator/WindowManaging.hpp"
#include "geometry/ScreenSnapshot.hpp"
#include "windows/WindowManagerSettings.hpp"

namespace quorlane {

class WindowManagerEngine;

// The window-manager engine behind the coordinator's interface: the configuration is cut down
// to the engine's settings, and the screens are read again when they change.
class EngineWindowManager final : public WindowManaging {
public:
    // Reads the current displays, on the main thread.
    using ScreenSource = std::function<ScreenSnapshot()>;

    EngineWindowManager(std::shared_ptr<WindowManagerEngine> engine, ScreenSource screens);

    // The part of the configuration the engine reads.
    static WindowManagerSettings settings(const Configuration& configuration);

    void setOnPendingZoneChanged(PendingZoneHandler handler) override;
    bool start() override;
    void stop() override;
    void apply(const Configuration& configuration) override;
    void updateScreens() override;

private:
    std::shared_ptr<WindowManagerEngine> engine_;
    ScreenSource screens_;
};

}  // namespace quorlane
