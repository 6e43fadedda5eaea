#pragma once

#include <memory>

#include "app/coordinator/ScreenInventoryPresenting.hpp"

namespace quorlane {

class WindowDestructionWatching;

class ScreenInventoryOverlay;
class ScreenInventoryPanel;

// The coordinator's screen-inventory surfaces on the desktop: the one click-through overlay and
// the one Screen Inventory panel, made hidden and kept for the life of the application.
// Main thread only.
class ScreenInventoryPresenter final : public ScreenInventoryPresenting {
public:
    // `destruction`: tells the panel when another client destroys its window.
    explicit ScreenInventoryPresenter(std::shared_ptr<WindowDestructionWatching> destruction = nullptr);
    ScreenInventoryPresenter(std::unique_ptr<ScreenInventoryOverlay> overlay, std::unique_ptr<ScreenInventoryPanel> panel);
    ~ScreenInventoryPresenter() override;

    void setPanelCallbacks(PanelCallbacks callbacks) override;
    void showOverlay(const ScreenInventorySnapshot& snapshot, double durationSeconds) override;
    void hideOverlay() override;
    void setPanelStatus(const std::string& status, bool loading) override;
    void showPanel(const ScreenInventorySnapshot& snapshot) override;
    void showPanelLoading(const std::string& status) override;
    void showPanelProgress(const ScreenInventoryProgress& progress) override;
    void orderOutPanel() override;

    ScreenInventoryOverlay& overlay() const { return *overlay_; }
    ScreenInventoryPanel& panel() const { return *panel_; }

private:
    std::unique_ptr<ScreenInventoryOverlay> overlay_;
    std::unique_ptr<ScreenInventoryPanel> panel_;
};

}  // namespace quorlane
