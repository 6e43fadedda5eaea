/*
 * Forwards the coordinator's window-manager calls to a shared engine and also works without one,
 * in which case start reports false and the other calls do nothing.
 */
#include "app/coordinator/EngineWindowManager.hpp"

#include "settings/Configuration.hpp"
#include "windows/WindowManagerEngine.hpp"

namespace quorlane {

EngineWindowManager::EngineWindowManager(std::shared_ptr<WindowManagerEngine> engine, ScreenSource screens)
    : engine_(std::move(engine)), screens_(std::move(screens)) {}

// A configuration field reaches the engine through apply only if it is copied here; a setting left
// out keeps its default.
WindowManagerSettings EngineWindowManager::settings(const Configuration& configuration) {
    WindowManagerSettings out;
    out.moveEnabled = configuration.moveEnabled;
    out.resizeEnabled = configuration.resizeEnabled;
    out.moveChord = configuration.moveChord;
    out.resizeChord = configuration.resizeChord;
    out.resizeAnchor = configuration.resizeAnchor;
    out.snap = configuration.snap;
    out.minimumWindowSize = configuration.minimumWindowSize;
    return out;
}

void EngineWindowManager::setOnPendingZoneChanged(PendingZoneHandler handler) {
    if (engine_) engine_->setOnPendingZoneChanged(std::move(handler));
}

bool EngineWindowManager::start() { return engine_ && engine_->start(); }

void EngineWindowManager::stop() {
    if (engine_) engine_->stop();
}

void EngineWindowManager::apply(const Configuration& configuration) {
    if (engine_) engine_->apply(settings(configuration));
}

void EngineWindowManager::updateScreens() {
    // Both are tested because calling an empty screen source would throw.
    if (engine_ && screens_) engine_->updateScreens(screens_());
}

}  // namespace quorlane
