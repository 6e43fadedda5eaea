/*
 * Draws the progress of a window search in a small floating panel that takes no keyboard focus and
 * stays out of the way of registered windows. An update fills the labels, places or lays out the
 * panel, then either shows it with a Cancel button or, for a finished state, lets it linger
 * briefly before hiding. Placement is repeated when a registered window moves, resizes, appears or
 * disappears, and may find no room at all. For that reason shown_ records that the panel is
 * wanted, which is separate from whether its window is visible. If the native window is destroyed
 * from outside, new widgets are built for the next update.
 */
#include "app/search/WindowSearchTraceOverlay.hpp"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app/placement/AppSurfacePlacement.hpp"
#include "app/placement/TransientPresentationLease.hpp"
#include "app/core/NativeWindowLoss.hpp"
#include "app/core/QtMainThread.hpp"
#include "app/search/TraceOverlayPlacement.hpp"
#include "base/Log.hpp"
#include "base/Scheduler.hpp"

namespace quorlane {

namespace {

// The width before the first placement, and the measure by which layOut decides that the panel has
// been squeezed.
constexpr int traceWidth = int(TraceOverlayPlacement::preferredWidth);
// Room for a title bar and borders the window manager has not reported yet.
constexpr int decorationAllowance = 32;

// Rounded translucent black behind the labels.
class TraceContainer : public QWidget {
public:
    // Starts out transparent to input, matching the hidden state; update turns that off while
    // there is something to cancel. Bypassing the window manager leaves the position entirely to
    // place.
    TraceContainer()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                               Qt::X11BypassWindowManagerHint) {
        setObjectName("windowSearchTrace");
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // 0.66 of 255 rounds to an alpha of 168.
        painter.setBrush(QColor(0, 0, 0, int(std::lround(0.66 * 255))));
        painter.drawRoundedRect(rect(), 16, 16);
    }
};

// Calls `moved` when the watched window is shown, hidden, moved or resized.
class TraceOverlayKeptClearWatcher : public QObject {
public:
    // The watched window is passed as the parent, so the filter goes when that window does.
    TraceOverlayKeptClearWatcher(QObject* parent, std::function<void()> moved)
        : QObject(parent), moved_(std::move(moved)) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::Move:
            case QEvent::Resize: moved_(); break;
            default: break;
        }
        // The event is only observed; the window still has to handle it.
        return false;
    }

private:
    std::function<void()> moved_;
};

// Joins the reported frame with the client area grown by an allowance, so a window whose
// decorations are not known yet still keeps room for them. A client area at (100, 200) of 460 by
// 116 reserves at least (96, 168) with 468 by 152.
Rect keptClearFrame(const QWidget& window) {
    const QRect frame = window.frameGeometry().united(
        window.geometry().adjusted(-4, -decorationAllowance, 4, 4));
    return Rect{{double(frame.x()), double(frame.y())}, {double(frame.width()), double(frame.height())}};
}

}  // namespace

WindowSearchTraceOverlay::WindowSearchTraceOverlay(std::shared_ptr<WindowDestructionWatching> destruction)
    : WindowSearchTraceOverlay(Scheduler::system(), QtMainThread::shared(), std::move(destruction)) {}

WindowSearchTraceOverlay::WindowSearchTraceOverlay(std::shared_ptr<Scheduler> scheduler,
                                                   std::shared_ptr<MainThread> mainThread,
                                                   std::shared_ptr<WindowDestructionWatching> destruction)
    : destruction_(std::move(destruction)),
      hideLease_(std::make_unique<TransientPresentationLease>(std::move(scheduler), std::move(mainThread))) {
    build();
}

WindowSearchTraceOverlay::~WindowSearchTraceOverlay() {
    // The pending hide goes first, as it would act on the window deleted next. The labels and the
    // button are children of that window and go with it.
    hideLease_.reset();
    delete window_;
}

void WindowSearchTraceOverlay::build() {
    window_ = new TraceContainer;
    window_->resize(traceWidth, 120);
    title_ = new QLabel(window_);
    title_->setObjectName("traceTitle");
    QFont titleFont = QApplication::font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    title_->setStyleSheet("color: white;");
    cancel_ = new QPushButton(QStringLiteral("Cancel"), window_);
    cancel_->setObjectName("traceCancel");
    QFont buttonFont = QApplication::font();
    buttonFont.setPixelSize(11);
    cancel_->setFont(buttonFont);
    cancel_->hide();
    // onCancel is read at the click, so its owner can replace or clear it without reconnecting the
    // button.
    QObject::connect(cancel_, &QPushButton::clicked, window_, [this] {
        if (onCancel) onCancel();
    });
    // After a lost window these pointers belong to the old container. The height of -1 makes the
    // next update place the new one.
    rows_.clear();
    lastHeight_ = -1;
    window_->hide();
    NativeWindowLoss::watch(window_, destruction_, whileAlive(lifetime_.owner(), [this] { windowLost(); }));
}

void WindowSearchTraceOverlay::windowLost() {
    Log::app().info("the window-search trace was destroyed by another program; it is made anew when next shown");
    // Qt would map the dead native window again: taken as hidden, new widgets for the next state.
    hideLease_->cancel();
    shown_ = false;
    crowdedOut_ = false;
    // The old widget is handed over before build overwrites window_, the pointer through which it
    // is reached here.
    retired_.take(window_);
    build();
}

std::string WindowSearchTraceOverlay::titleText(const std::string& query) {
    return query.empty() ? "Window search" : "Window search  ·  “" + query + "”";
}

// A glyph "*", title "Rank", detail "3 windows" and elapsed text "1.2s" give "*  Rank  ·  3
// windows   1.2s". Empty parts drop out together with their separators.
std::string WindowSearchTraceOverlay::rowText(const WindowSearchTraceViewState::Row& row) {
    std::string text = row.glyph + "  " + row.title;
    if (!row.detail.empty()) text += "  ·  " + row.detail;
    if (!row.elapsedText.empty()) text += "   " + row.elapsedText;
    return text;
}

QColor WindowSearchTraceOverlay::rowColour(const std::string& status) {
    if (status == "done") return QColor(52, 199, 89);
    if (status == "active") return QColor(255, 255, 255, int(std::lround(0.95 * 255)));
    if (status == "failed") return QColor(255, 149, 0);
    // Any other status, including one not known here, is drawn as dim white with alpha 102.
    return QColor(255, 255, 255, int(std::lround(0.4 * 255)));
}

bool WindowSearchTraceOverlay::isHidePending() const { return hideLease_->isPending(); }

bool WindowSearchTraceOverlay::passesClicksThrough() const {
    return window_->testAttribute(Qt::WA_TransparentForMouseEvents);
}

void WindowSearchTraceOverlay::setPassesClicksThrough(bool through) {
    window_->setAttribute(Qt::WA_TransparentForMouseEvents, through);
    // The attribute governs delivery inside Qt and the flag governs the native window, so both are
    // kept in step. Returning when the flag already matches avoids unmapping the window on every
    // progress event.
    if (window_->windowFlags().testFlag(Qt::WindowTransparentForInput) == through) return;
    // Read before the flag changes, because the change itself hides the window.
    const bool visible = window_->isVisible();
    // Changing a top-level window's flags unmaps it; map it again where it was.
    window_->setWindowFlag(Qt::WindowTransparentForInput, through);
    if (visible) window_->show();
}

void WindowSearchTraceOverlay::update(const WindowSearchTraceViewState& state) {
    // A state arriving while an earlier finished one lingers must not be hidden by that one's
    // timer.
    hideLease_->cancel();
    // The tooltip keeps the full title; the label's text is shortened by layOut and could not be
    // widened again from itself.
    title_->setToolTip(QString::fromStdString(titleText(state.query)));
    query_ = state.query;
    // Labels are added but not removed: going from five rows to three hides the last two, ready
    // for reuse.
    while (rows_.size() < state.rows.size()) {
        auto* label = new QLabel(window_);
        label->setObjectName(QString("traceRow%1").arg(rows_.size()));
        QFont mono(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        mono.setPixelSize(12);
        label->setFont(mono);
        rows_.push_back(label);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setVisible(i < state.rows.size());
    for (std::size_t i = 0; i < state.rows.size(); ++i) {
        const auto& row = state.rows[i];
        // As with the title, the full text is compared through the tooltip, since the text of a
        // long row has been elided and would differ each time.
        QLabel* label = rows_[i];
        // Progress redraws every row for each event: only what changed is touched, since a
        // style sheet set again re-polishes the label even when it is the same.
        if (const QString text = QString::fromStdString(rowText(row)); label->toolTip() != text) {
            label->setToolTip(text);
            label->setText(text);
        }
        const QColor colour = rowColour(row.status);
        const QString style = QString("color: rgba(%1, %2, %3, %4);")
                                  .arg(colour.red())
                                  .arg(colour.green())
                                  .arg(colour.blue())
                                  .arg(colour.alpha());
        if (label->styleSheet() != style) label->setStyleSheet(style);
    }
    const int height = contentHeight(state.rows.size());
    if (std::abs(height - lastHeight_) > 0.5) {
        lastHeight_ = height;
        place();
    } else {
        layOut(window_->width());
    }
    if (state.isFinished) {
        cancel_->hide();
        setPassesClicksThrough(true);
        if (window_->isVisible()) {
            // The last state stays readable for 0.8 seconds. The Cancel button is already gone and
            // clicks pass through during that time.
            hideLease_->schedule(std::chrono::duration<double>(0.8), whileAlive(lifetime_.owner(), [this] { hide(); }));
        } else {
            // Nothing is on screen to linger, and a registered window that moves later must not
            // bring the finished trace up.
            shown_ = false;
        }
        return;
    }
    cancel_->show();
    setPassesClicksThrough(false);
    // Set even when there is no room: the next place that finds some then maps the window by
    // itself.
    shown_ = true;
    if (crowdedOut_) return;
    window_->show();
    window_->raise();
}

void WindowSearchTraceOverlay::keepClear(QWidget* window) {
    // Windows are held weakly, so destroyed ones are dropped here before the duplicate check.
    std::erase_if(keptClear_, [](const QPointer<QWidget>& kept) { return kept.isNull(); });
    if (window == nullptr ||
        std::ranges::any_of(keptClear_, [window](const QPointer<QWidget>& kept) { return kept.data() == window; }))
        return;
    keptClear_.emplace_back(window);
    window->installEventFilter(new TraceOverlayKeptClearWatcher(window, whileAlive(lifetime_.owner(), [this] {
        if (shown_) place();
    })));
    if (shown_) place();
}

void WindowSearchTraceOverlay::place() {
    // Before the first update lastHeight_ is -1, so the height of a panel without rows is the
    // lower limit.
    const int height = int(std::max(lastHeight_, double(contentHeight(0))));
    // A visible panel stays on its own screen; a hidden one is placed on the screen with the
    // pointer.
    const auto intent = window_->isVisible() ? AppSurfacePlacement::Intent::visibleWindow(window_)
                                             : AppSurfacePlacement::Intent::pointer();
    std::vector<Rect> windows;
    for (const auto& kept : keptClear_)
        if (kept && kept->isVisible()) windows.push_back(keptClearFrame(*kept));
    const auto frame = TraceOverlayPlacement::frame(height, AppSurfacePlacement::visibleFrame(intent), windows);
    crowdedOut_ = !frame;
    // Hidden rather than laid over a registered window. shown_ is left alone, so the panel can
    // return when that window moves or closes.
    if (!frame) {
        window_->hide();
        return;
    }
    window_->setGeometry(int(frame->origin.x), int(frame->origin.y), int(frame->size.width), height);
    layOut(int(frame->size.width));
    if (shown_ && !window_->isVisible()) {
        window_->show();
        window_->raise();
    }
}

// At a width of 400 the title is 284 wide and ends at 300, the button runs from 308 to 384, and
// rows are 368 wide. The third row sits at 84. The lower limits of 0 keep very narrow panels from
// getting negative widths.
void WindowSearchTraceOverlay::layOut(int width) {
    title_->setGeometry(16, 16, std::max(width - 116, 0), 22);
    cancel_->setGeometry(width - 92, 14, 76, 26);
    const int rowWidth = std::max(width - 32, 0);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        QLabel* label = rows_[i];
        label->setGeometry(16, 44 + 20 * int(i), rowWidth, 20);
        // Elided from the full text, so a row that was cut short beside the picker regains its
        // words when the panel widens.
        const QString elided = label->fontMetrics().elidedText(label->toolTip(), Qt::ElideRight, rowWidth);
        if (label->text() != elided) label->setText(elided);
    }
    // Beside the picker the title has little room: the query says more than "Window search" then.
    const QString title = width < traceWidth && !query_.empty() ? QString::fromStdString("“" + query_ + "”")
                                                                : title_->toolTip();
    title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, title_->width()));
}

void WindowSearchTraceOverlay::hide() {
    // Cleared before the window is hidden, so a registered window that moves afterwards does not
    // map the panel again.
    shown_ = false;
    hideLease_->cancel();
    cancel_->hide();
    setPassesClicksThrough(true);
    // Comes after the click-through change, which maps a visible window again.
    window_->hide();
}

}  // namespace quorlane
