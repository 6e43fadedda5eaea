/*
 * Turns an optional progress value and a start time into labels and a bar. The text methods
 * compute strings from the stored state and touch no widget; redraw() copies them into the
 * widgets, and is reached from the constructor, setState(), showEvent() and the one-second timer.
 * The timer is started on show and stopped on hide, so a hidden view does no periodic work.
 * Elapsed time is worked out from the clock at each redraw instead of being counted in ticks, so
 * late ticks cause no drift.
 */
#include "app/inventory/ScreenInventoryLoadingView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/inventory/ScreenInventoryPanelStyle.hpp"

namespace quorlane {

ScreenInventoryLoadingView::ScreenInventoryLoadingView(std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent), clock_(std::move(clock)), timer_(new QTimer(this)) {
    timer_->setInterval(1000);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { redraw(); });

    auto* column = new QWidget(this);
    column->setMaximumWidth(520);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* spinner = ScreenInventoryPanelStyle::spinner(column, false);
    top->addWidget(spinner, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = ScreenInventoryPanelStyle::label(column, ScreenInventoryPanelStyle::TextStyle::headline);
    detail_ = ScreenInventoryPanelStyle::label(column, ScreenInventoryPanelStyle::TextStyle::body, true);
    ScreenInventoryPanelStyle::limitLines(detail_, 2);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    top->addLayout(texts, 1);
    stack->addLayout(top);

    bar_ = new QProgressBar(column);
    // Thousandths, so that the bar can move in finer steps than whole percents.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    step_ = ScreenInventoryPanelStyle::label(column, ScreenInventoryPanelStyle::TextStyle::caption, true);
    waiting_ = ScreenInventoryPanelStyle::label(column, ScreenInventoryPanelStyle::TextStyle::caption, true);
    waiting_->setText(QStringLiteral("Waiting for the next inventory stage..."));
    stack->addWidget(bar_);
    stack->addWidget(step_);
    stack->addWidget(waiting_);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(16);
    elapsed_ = ScreenInventoryPanelStyle::label(column, ScreenInventoryPanelStyle::TextStyle::caption, true);
    itemCount_ = ScreenInventoryPanelStyle::label(column, ScreenInventoryPanelStyle::TextStyle::caption, true);
    bottom->addWidget(elapsed_);
    bottom->addWidget(itemCount_);
    bottom->addStretch(1);
    stack->addLayout(bottom);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    outer->addWidget(column, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    // Last, because redraw() uses the labels and the bar made above. It also reads the clock,
    // which must not be null.
    redraw();
}

void ScreenInventoryLoadingView::setState(std::optional<ScreenInventoryProgress> progress,
                                          std::optional<WallTime> startedAt) {
    progress_ = std::move(progress);
    startedAt_ = startedAt;
    redraw();
    // A new state starts the once-a-second redraws afresh.
    if (isVisible()) timer_->start();
}

std::string ScreenInventoryLoadingView::titleText() const {
    return progress_ ? progress_->title : std::string("Building screen inventory");
}

std::string ScreenInventoryLoadingView::detailText() const {
    return progress_ && !progress_->detail.empty() ? progress_->detail : std::string("Working.");
}

std::string ScreenInventoryLoadingView::stepText() const {
    if (!progress_ || progress_->totalUnits < 1) return {};
    const auto total = progress_->totalUnits;
    // The step under way is the one after the completed units: 2 completed of 5 gives step 3. With
    // 5 of 5 the sum 6 is held to 5, and a negative count is taken as 0 and gives step 1.
    const auto step = std::min(std::max<std::int64_t>(progress_->completedUnits, 0) + 1, total);
    return "Step " + std::to_string(step) + " of " + std::to_string(total);
}

std::string ScreenInventoryLoadingView::elapsedText(WallTime now) const {
    if (!startedAt_) return "0s";
    const double seconds = secondsBetween(*startedAt_, now);
    // A start later than now gives 0, and fractions are dropped: 73.9 becomes 73. The cap keeps
    // the value within what long long can hold, since converting a larger double is undefined.
    const auto whole = seconds > 0 ? static_cast<long long>(std::min(seconds, 9.0e18)) : 0LL;
    return std::to_string(whole) + "s";
}

std::optional<std::string> ScreenInventoryLoadingView::itemCountText() const {
    // No count is not the same as a count of zero, which reads "0 items so far".
    if (!progress_ || !progress_->itemCount) return std::nullopt;
    const auto count = *progress_->itemCount;
    return std::to_string(count) + (count == 1 ? " item" : " items") + " so far";
}

bool ScreenInventoryLoadingView::isTicking() const { return timer_->isActive(); }

void ScreenInventoryLoadingView::redraw() {
    title_->setText(QString::fromStdString(titleText()));
    detail_->setText(QString::fromStdString(detailText()));
    // Whether there is a fraction picks one of two layouts: the bar with its step, or the waiting
    // line.
    const auto fraction = progress_ ? progress_->fractionCompleted() : std::nullopt;
    bar_->setVisible(fraction.has_value());
    step_->setVisible(fraction.has_value());
    waiting_->setVisible(!fraction.has_value());
    if (fraction) {
        // Held to 0...1 before scaling to the bar's range: 0.4 sets 400 and 1.2 sets 1000.
        // QProgressBar ignores a value outside its range, so the bar would otherwise stay where it
        // was.
        bar_->setValue(int(std::lround(std::clamp(*fraction, 0.0, 1.0) * 1000)));
        step_->setText(QString::fromStdString(stepText()));
    }
    elapsed_->setText(QString::fromStdString("Elapsed " + elapsedText(clock_->wallNow())));
    const auto items = itemCountText();
    itemCount_->setVisible(items.has_value());
    if (items) itemCount_->setText(QString::fromStdString(*items));
}

void ScreenInventoryLoadingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // No ticks came while the view was hidden, so the elapsed time in its label may be old. It is
    // refreshed here because the first tick comes only a second later.
    redraw();
    timer_->start();
}

void ScreenInventoryLoadingView::hideEvent(QHideEvent* event) {
    timer_->stop();
    QWidget::hideEvent(event);
}

}  // namespace quorlane
