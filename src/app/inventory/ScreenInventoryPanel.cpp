/*
 * Every call that shows something writes the panel's model first and then brings the window
 * forward, so a window built at that moment already finds the new state to draw. window() builds
 * the widget, its view and its watchers on first need. A close by the user arrives through
 * eventFilter() and a native loss through windowLost(); both end in onClose, but only the loss
 * gives up the widget, which makes the next call to window() build another.
 */
#include "app/inventory/ScreenInventoryPanel.hpp"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "agent/ScreenInventoryProgress.hpp"
#include "agent/ScreenInventorySnapshot.hpp"
#include "app/core/CoordinateSpace.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/core/ScreenFit.hpp"
#include "app/inventory/ScreenInventoryPanelView.hpp"
#include "app/placement/AppSurfacePlacement.hpp"

namespace quorlane {

ScreenInventoryPanel::ScreenInventoryPanel(std::shared_ptr<const Clock> clock,
                                           std::shared_ptr<WindowDestructionWatching> destruction)
    : clock_(std::move(clock)), destruction_(std::move(destruction)) {}

ScreenInventoryPanel::~ScreenInventoryPanel() {
    // The filter comes off first so that no event sent while the widget is torn down can reach
    // eventFilter() and from there onClose.
    if (window_) window_->removeEventFilter(this);
    // The view lets go of the model before the model goes.
    window_.reset();
}

QWidget* ScreenInventoryPanel::window() {
    if (window_) return window_.get();
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                                     Qt::WindowMinMaxButtonsHint);
    window_->setObjectName(QStringLiteral("screenInventoryPanel"));
    window_->setWindowTitle(QStringLiteral("Screen Inventory"));
    // The window owns the view as its Qt parent. view_ only borrows it, so it must be cleared
    // whenever the window is given up.
    view_ = new ScreenInventoryPanelView(model_, clock_, window_.get());
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    window_->resize(defaultWidth, defaultHeight);
    window_->installEventFilter(this);
    NativeWindowLoss::watch(window_.get(), destruction_, [this] { windowLost(); });
    return window_.get();
}

// Ownership goes to retired_ and window_ becomes null, so hasWindow() answers false and a second
// report does nothing. onClose runs last, when the fields are ready for a callback that shows the
// panel again.
void ScreenInventoryPanel::windowLost() {
    if (!window_) return;
    window_->removeEventFilter(this);
    // Qt would show the dead native window again: the next showing makes a new one.
    retired_.take(window_.release());
    view_ = nullptr;
    if (onClose) onClose();
}

bool ScreenInventoryPanel::eventFilter(QObject* watched, QEvent* event) {
    // Passing the event on lets the close go ahead. Qt then only hides the widget, because
    // WA_DeleteOnClose is not set on it.
    if (window_ && watched == window_.get() && event->type() == QEvent::Close && onClose) onClose();
    return QObject::eventFilter(watched, event);
}

void ScreenInventoryPanel::bringForward() {
    QWidget* w = window();
    if (!w->isVisible()) {
        // A window the user moved keeps its place while it stays open.
        const Rect area = AppSurfacePlacement::visibleFrame(AppSurfacePlacement::Intent::pointer());
        // Centres the window in the area: a logical area of 1920 by 1080 at the origin and a 980
        // by 640 window give a top left corner of (470, 220).
        QRect frame(QPoint(0, 0), w->size());
        frame.moveCenter(CoordinateSpace::toLogical(area).center());
        w->move(frame.topLeft());
        ScreenFit::apply(w);
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void ScreenInventoryPanel::showLoading(const std::string& status) {
    // contentFor() picks the loading view only when there is no snapshot, so the old one has to
    // go.
    model_.setSnapshot(std::nullopt);
    model_.setLoading(true);
    model_.setStatus(status);
    model_.setProgress(ScreenInventoryProgress(status, "Starting.", 0, 0, std::nullopt));
    model_.setStartedAt(clock_->wallNow());
    bringForward();
}

void ScreenInventoryPanel::showProgress(const ScreenInventoryProgress& progress) {
    model_.setProgress(progress);
    model_.setStatus(progress.detail.empty() ? progress.title : progress.detail);
    model_.setLoading(true);
    // A start time already set is kept, so the later steps of one run do not restart it.
    if (!model_.startedAt()) model_.setStartedAt(clock_->wallNow());
    bringForward();
}

void ScreenInventoryPanel::setStatus(const std::string& status, bool loading) {
    model_.setStatus(status);
    model_.setLoading(loading);
    // Progress and start time belong to a run. Dropping them here lets the next showProgress() set
    // a fresh start.
    if (!loading) {
        model_.setProgress(std::nullopt);
        model_.setStartedAt(std::nullopt);
    }
    bringForward();
}

void ScreenInventoryPanel::show(const ScreenInventorySnapshot& snapshot) {
    model_.setSnapshot(snapshot);
    model_.setLoading(false);
    model_.setProgress(std::nullopt);
    model_.setStartedAt(std::nullopt);
    model_.setStatus(resultStatus(snapshot));
    bringForward();
}

void ScreenInventoryPanel::hide() { window()->hide(); }

std::string ScreenInventoryPanel::sourceSummary(const ScreenInventorySnapshot& snapshot) {
    std::string out;
    // sourceCounts is ordered by the source's id, which is the order shown.
    for (const auto& [source, count] : snapshot.sourceCounts()) {
        // Renamed only for display: "visual" stands where "ui-inventory" sorts, so the shown names
        // need not be in alphabetical order.
        const std::string name = source == "ui-inventory" ? "visual" : source;
        if (!out.empty()) out += ' ';
        out += name + " " + std::to_string(count);
    }
    return out;
}

std::string ScreenInventoryPanel::resultStatus(const ScreenInventorySnapshot& snapshot) {
    return std::to_string(snapshot.items.size()) + " visible item(s)  " + sourceSummary(snapshot);
}

}  // namespace quorlane
