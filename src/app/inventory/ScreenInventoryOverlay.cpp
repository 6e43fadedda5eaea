/*
 * Puts a frameless, input-transparent window over one display and takes it away again after a
 * delay. show() sizes the window and its view, hands the snapshot to the view, has it fill and
 * place its marks, and then either clears the window's mask or cuts the window to the drawn
 * region. The lease holds the one pending automatic hide; both show() and hide() cancel it first.
 * The window owns the view as its child, so the view pointer is good only as long as the window.
 */
#include "app/inventory/ScreenInventoryOverlay.hpp"

#include <QGuiApplication>
#include <QWidget>

#include <cmath>

#include "agent/ScreenInventorySnapshot.hpp"
#include "app/core/CoordinateSpace.hpp"
#include "app/inventory/ScreenInventoryOverlayView.hpp"
#include "app/placement/TransientPresentationLease.hpp"
#include "app/core/QtMainThread.hpp"
#include "base/Scheduler.hpp"
#include "platform/x11/X11Compositing.hpp"

namespace quorlane {

namespace {

// On X11 translucency needs a running compositing manager; other platforms are taken as capable.
// Asked at each show, so a manager started or stopped in between counts from the next one.
bool inventoryOverlayCanBeTranslucent() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    return x11CompositingManagerRunning();
}

}  // namespace

ScreenInventoryOverlay::ScreenInventoryOverlay()
    : ScreenInventoryOverlay(Scheduler::system(), QtMainThread::shared()) {}

ScreenInventoryOverlay::ScreenInventoryOverlay(std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<MainThread> mainThread)
    : window_(std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                     Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                                                     Qt::BypassWindowManagerHint)),
      view_(new ScreenInventoryOverlayView(window_.get())),
      hideLease_(std::make_unique<TransientPresentationLease>(std::move(scheduler), std::move(mainThread))) {
    window_->setObjectName(QStringLiteral("screenInventoryOverlay"));
    window_->setWindowTitle(QStringLiteral("Quorlane screen inventory"));
    window_->setAttribute(Qt::WA_TranslucentBackground);
    window_->setAttribute(Qt::WA_ShowWithoutActivating);
    window_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    window_->setAttribute(Qt::WA_TransparentForMouseEvents);
    window_->setFocusPolicy(Qt::NoFocus);
    window_->hide();
}

ScreenInventoryOverlay::~ScreenInventoryOverlay() {
    // The lease first, so nothing pending can reach the window.
    hideLease_.reset();
}

std::optional<std::chrono::duration<double>> ScreenInventoryOverlay::hideDelay(double durationSeconds) {
    // Not a number becomes 0, which the minimum below raises to 0.5 seconds, as it does with
    // negative times. A time of 2e9 gives no delay, and the overlay then stays until hide().
    if (std::isnan(durationSeconds)) durationSeconds = 0;
    // About thirty years: anything longer could not be held in a timer's nanoseconds.
    constexpr double longestSeconds = 1e9;
    if (durationSeconds > longestSeconds) return std::nullopt;
    return std::chrono::duration<double>(std::max(durationSeconds, shortestSeconds));
}

void ScreenInventoryOverlay::show(const ScreenInventorySnapshot& snapshot, double durationSeconds) {
    // An earlier show's hide would otherwise close the new inventory too soon.
    hideLease_->cancel();
    const QRect frame = CoordinateSpace::toLogical(snapshot.displayBounds);
    const double width = snapshot.displayBounds.standardized().size.width;
    // View units per desktop point: a display 3840 points wide over 1920 logical pixels gives 0.5.
    // An empty width on either side falls back to 1, which also avoids dividing by zero.
    const double scale = width > 0 && frame.width() > 0 ? frame.width() / width : 1;
    window_->setGeometry(frame);
    view_->setGeometry(QRect(QPoint(0, 0), frame.size()));
    view_->setSnapshot(snapshot, scale);
    // Before the layout, which measures the badge texts set here and places only pairs that exist.
    // The view already has its size, which limits how wide a badge may be.
    view_->reconcileItemViews();
    view_->layoutItems();
    // After the layout, since the region is read from the placed widgets. Clearing matters too: a
    // mask left from an earlier show would cut the new marks.
    if (inventoryOverlayCanBeTranslucent())
        window_->clearMask();
    else
        window_->setMask(view_->drawnRegion());
    window_->show();
    window_->raise();
    window_->update();
    if (const auto delay = hideDelay(durationSeconds))
        hideLease_->schedule(*delay, [this] { hide(); });
}

void ScreenInventoryOverlay::hide() {
    hideLease_->cancel();
    window_->hide();
}

bool ScreenInventoryOverlay::isVisible() const { return window_->isVisible(); }

bool ScreenInventoryOverlay::isHidePending() const { return hideLease_->isPending(); }

bool ScreenInventoryOverlay::isMasked() const { return !window_->mask().isEmpty(); }

}  // namespace quorlane
