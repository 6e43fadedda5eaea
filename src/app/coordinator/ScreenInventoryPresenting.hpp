#pragma once

#include <functional>
#include <string>

namespace quorlane {

struct ScreenInventoryCommand;
struct ScreenInventoryProgress;
struct ScreenInventorySnapshot;

// The numbered outlines over the screen and the screen-inventory panel. Main thread.
class ScreenInventoryPresenting {
public:
    struct PanelCallbacks {
        std::function<void()> onRefresh;
        std::function<void(const ScreenInventoryCommand&, const ScreenInventorySnapshot&)> onCommand;
        std::function<void()> onClose;  // the user closed the panel
    };

    virtual ~ScreenInventoryPresenting() = default;

    virtual void setPanelCallbacks(PanelCallbacks callbacks) = 0;

    // Outlines the snapshot's items and hides them again after `durationSeconds`.
    virtual void showOverlay(const ScreenInventorySnapshot& snapshot, double durationSeconds) = 0;
    virtual void hideOverlay() = 0;

    // Each of these brings the panel on screen (centred when it was not visible) and to the front.
    virtual void setPanelStatus(const std::string& status, bool loading) = 0;
    virtual void showPanel(const ScreenInventorySnapshot& snapshot) = 0;
    virtual void showPanelLoading(const std::string& status) = 0;
    virtual void showPanelProgress(const ScreenInventoryProgress& progress) = 0;
    // Takes the panel off screen; it keeps its content.
    virtual void orderOutPanel() = 0;
};

}  // namespace quorlane
