/*
 * Passes the coordinator's calls on to the overlay and the panel, which keep their own state; this
 * class only owns the two. Calls for one surface do not touch the other, so showing the panel
 * leaves the overlay as it was.
 */
#include "app/inventory/ScreenInventoryPresenter.hpp"

#include "app/inventory/ScreenInventoryOverlay.hpp"
#include "app/inventory/ScreenInventoryPanel.hpp"

namespace quorlane {

// The panel gets the system clock here. Its native window is not built yet, as the panel makes
// that on first use.
ScreenInventoryPresenter::ScreenInventoryPresenter(std::shared_ptr<WindowDestructionWatching> destruction)
    : ScreenInventoryPresenter(std::make_unique<ScreenInventoryOverlay>(),
                               std::make_unique<ScreenInventoryPanel>(Clock::system(), std::move(destruction))) {}

// Both pointers must be set: the methods below call through them without a check.
ScreenInventoryPresenter::ScreenInventoryPresenter(std::unique_ptr<ScreenInventoryOverlay> overlay,
                                                   std::unique_ptr<ScreenInventoryPanel> panel)
    : overlay_(std::move(overlay)), panel_(std::move(panel)) {}

// Defined here, where both classes are complete, because unique_ptr cannot delete a type that is
// only declared in the header.
ScreenInventoryPresenter::~ScreenInventoryPresenter() = default;

void ScreenInventoryPresenter::setPanelCallbacks(PanelCallbacks callbacks) {
    // Replaces all three callbacks together, so one left empty clears its predecessor. The first
    // two are stored in the panel's model, onClose in the panel itself.
    panel_->onRefresh() = std::move(callbacks.onRefresh);
    panel_->onCommand() = std::move(callbacks.onCommand);
    panel_->onClose = std::move(callbacks.onClose);
}

void ScreenInventoryPresenter::showOverlay(const ScreenInventorySnapshot& snapshot, double durationSeconds) {
    overlay_->show(snapshot, durationSeconds);
}

void ScreenInventoryPresenter::hideOverlay() { overlay_->hide(); }

void ScreenInventoryPresenter::setPanelStatus(const std::string& status, bool loading) {
    panel_->setStatus(status, loading);
}

void ScreenInventoryPresenter::showPanel(const ScreenInventorySnapshot& snapshot) { panel_->show(snapshot); }

void ScreenInventoryPresenter::showPanelLoading(const std::string& status) { panel_->showLoading(status); }

void ScreenInventoryPresenter::showPanelProgress(const ScreenInventoryProgress& progress) {
    panel_->showProgress(progress);
}

void ScreenInventoryPresenter::orderOutPanel() { panel_->hide(); }

}  // namespace quorlane
