#pragma once

#include <chrono>
#include <memory>
#include <optional>

class QWidget;

namespace quorlane {

class MainThread;
class Scheduler;
class ScreenInventoryOverlayView;
class TransientPresentationLease;
struct ScreenInventorySnapshot;

// The numbered marks of a screen inventory over the display it was taken of: a window exactly
// over that display that never takes focus, lets every click through to the windows below and
// stays above them. It only displays, and hides itself after the given time. Without a
// compositing manager nothing can be translucent, so everything but the marks is cut away.
// Main thread only; built hidden.
class ScreenInventoryOverlay {
public:
    static constexpr double shortestSeconds = 0.5;

    ScreenInventoryOverlay();
    ScreenInventoryOverlay(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<MainThread> mainThread);
    ~ScreenInventoryOverlay();
    ScreenInventoryOverlay(const ScreenInventoryOverlay&) = delete;
    ScreenInventoryOverlay& operator=(const ScreenInventoryOverlay&) = delete;

    // Replaces what is shown and starts the delay anew; never hides sooner than shortestSeconds.
    void show(const ScreenInventorySnapshot& snapshot, double durationSeconds);
    // Harmless when hidden; a pending automatic hide is dropped.
    void hide();

    bool isVisible() const;
    bool isHidePending() const;
    // Whether the window is cut down to its marks.
    bool isMasked() const;
    QWidget* window() const { return window_.get(); }
    ScreenInventoryOverlayView* view() const { return view_; }

    // How long a shown inventory stays: at least shortestSeconds; none (until hidden) for a time
    // beyond any timer.
    static std::optional<std::chrono::duration<double>> hideDelay(double durationSeconds);

private:
    std::unique_ptr<QWidget> window_;
    ScreenInventoryOverlayView* view_;
    std::unique_ptr<TransientPresentationLease> hideLease_;
};

}  // namespace quorlane
