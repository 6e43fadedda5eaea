#include "app/core/ScreenFit.hpp"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace quorlane {

namespace {

// A window manager's title bar and borders, in device pixels, for a window whose frame is not
// known yet (before its first show): a little more than common themes draw, so that a guess
// never leaves the title bar off the screen.
constexpr QMargins screenFitGuessedFrame{6, 32, 6, 6};

bool screenFitFramed(const QWidget* window) {
    const Qt::WindowFlags flags = window->windowFlags();
    return !flags.testFlag(Qt::FramelessWindowHint) && !flags.testFlag(Qt::X11BypassWindowManagerHint) &&
           window->windowType() != Qt::Popup && window->windowType() != Qt::ToolTip &&
           window->windowType() != Qt::SplashScreen;
}

QMargins screenFitKnownFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle && window->isVisible() ? handle->frameMargins() : QMargins();
}

// A window manager may place a window elsewhere than asked (openbox centres a dialog on its
// owner): the place it gives before the window is first painted or activated is brought back on
// the screen, once. Later moves are the person's own.
// Found again by its name: without Q_OBJECT a findChild by type would take any child for it.
constexpr auto screenFitFirstPlacementName = "screenFitFirstPlacement";

class ScreenFitFirstPlacement final : public QObject {
public:
    explicit ScreenFitFirstPlacement(QWidget* window) : QObject(window), window_(window) {
        setObjectName(QLatin1StringView(screenFitFirstPlacementName));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        const QEvent::Type type = event->type();
        if (type == QEvent::WindowActivate || type == QEvent::Paint || type == QEvent::Hide) {
            done();
        } else if ((type == QEvent::Move || type == QEvent::Resize) && window_->isVisible() && outside()) {
            done();
            ScreenFit::apply(window_);
        }
        return false;
    }

private:
    bool outside() const {
        const QScreen* screen = window_->screen();
        return screen && !screen->availableGeometry().contains(window_->frameGeometry());
    }
    void done() {
        window_->removeEventFilter(this);
        deleteLater();
    }

    QWidget* window_;
};

// Our own status overlays float over the top edge of a screen (the dictation indicator): a framed
// window keeps its title bar below them, as long as that leaves it a fair part of the screen.
QRect screenFitClearOfTopOverlays(QRect available, const QWidget* window) {
    const QRect screenArea = available;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || other->windowType() == Qt::Popup ||
            !other->windowFlags().testFlag(Qt::X11BypassWindowManagerHint) ||
            !other->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            continue;
        const QRect overlay = other->geometry();
        if (!overlay.intersects(screenArea) || overlay.top() > screenArea.top() + screenArea.height() / 8) continue;
        if (const int below = overlay.bottom() + 1 + 4; below > available.top()) available.setTop(below);
    }
    return available.height() >= screenArea.height() / 2 ? available : screenArea;
}

}  // namespace

QRect ScreenFit::fit(const QRect& available, const QSize& wanted, const QMargins& frame,
                     std::optional<QPoint> topLeft) {
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    const QSize size(std::max(1, std::min(wanted.width(), available.width() - frameWidth)),
                     std::max(1, std::min(wanted.height(), available.height() - frameHeight)));
    QRect outer(QPoint(), size.grownBy(frame));
    if (topLeft) {
        outer.moveTopLeft(*topLeft - QPoint(frame.left(), frame.top()));
    } else {
        outer.moveCenter(available.center());
    }
    // Right and bottom first, so a frame larger than the area keeps its title bar on the screen.
    if (outer.right() > available.right()) outer.moveRight(available.right());
    if (outer.bottom() > available.bottom()) outer.moveBottom(available.bottom());
    if (outer.left() < available.left()) outer.moveLeft(available.left());
    if (outer.top() < available.top()) outer.moveTop(available.top());
    return outer.marginsRemoved(frame);
}

QScreen* ScreenFit::screenFor(const QWidget* window) {
    if (window->isVisible())
        if (QScreen* own = window->screen()) return own;
    if (const QWidget* parent = window->parentWidget(); parent && parent->window()->isVisible())
        if (QScreen* owner = parent->window()->screen()) return owner;
    if (window->testAttribute(Qt::WA_Moved))
        if (QScreen* placed = QGuiApplication::screenAt(window->geometry().center())) return placed;
    if (QScreen* pointer = QGuiApplication::screenAt(QCursor::pos())) return pointer;
    return QGuiApplication::primaryScreen();
}

QMargins ScreenFit::frameFor(const QWidget* window, const QScreen* screen) {
    if (!screenFitFramed(window)) return {};
    if (const QMargins own = screenFitKnownFrame(window); !own.isNull()) return own;
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != window && screenFitFramed(other))
            if (const QMargins known = screenFitKnownFrame(other); !known.isNull()) return known;
    const double ratio = screen ? std::max(1.0, screen->devicePixelRatio()) : 1.0;
    const auto logical = [ratio](int pixels) { return int(std::ceil(pixels / ratio)); };
    return {logical(screenFitGuessedFrame.left()), logical(screenFitGuessedFrame.top()),
            logical(screenFitGuessedFrame.right()), logical(screenFitGuessedFrame.bottom())};
}

void ScreenFit::apply(QWidget* window, Placement placement) {
    if (!window) return;
    window = window->window();
    QScreen* screen = screenFor(window);
    if (!screen) return;
    const QMargins frame = frameFor(window, screen);
    const QRect available = frame.top() > 0 ? screenFitClearOfTopOverlays(screen->availableGeometry(), window)
                                            : screen->availableGeometry();
    // A window whose layout was never activated still has its constructor's size.
    window->ensurePolished();
    if (QLayout* layout = window->layout()) layout->activate();
    // Qt sizes a window nobody sized at its first showing; the fit needs that size now.
    if (!window->isVisible() && !window->testAttribute(Qt::WA_Resized)) window->adjustSize();
    const bool placed = window->isVisible() || window->testAttribute(Qt::WA_Moved);
    const bool created = window->testAttribute(Qt::WA_WState_Created);
    std::optional<QPoint> topLeft;
    switch (placement) {
        case Placement::keep:
            // Without a native window Qt takes a window's position as its frame's.
            if (placed)
                topLeft = window->geometry().topLeft() +
                          (created ? QPoint() : QPoint(frame.left(), frame.top()));
            break;
        case Placement::centre: break;
        case Placement::overParent:
            if (const QWidget* parent = window->parentWidget(); parent && parent->window()->isVisible()) {
                QRect own(QPoint(), window->size());
                own.moveCenter(parent->window()->geometry().center());
                topLeft = own.topLeft();
            }
            break;
    }
    const QRect inside = fit(available, window->size(), frame, topLeft);
    const QSize roomiest = available.size().shrunkBy(frame);
    const QSize minimum = window->minimumSize();
    if (minimum.width() > roomiest.width() || minimum.height() > roomiest.height())
        window->setMinimumSize(minimum.boundedTo(roomiest).expandedTo(QSize(1, 1)));
    const QRect current = window->geometry().translated(created ? QPoint() : QPoint(frame.left(), frame.top()));
    if (placed && inside == current) {
        // Already inside: left exactly where it is.
    } else if (created) {
        // A native window is placed by its own corner; the window manager puts the frame round it.
        window->setGeometry(inside);
    } else {
        // Without a native window yet, Qt asks the window manager to put the frame's corner there.
        window->resize(inside.size());
        window->move(inside.topLeft() - QPoint(frame.left(), frame.top()));
    }
    if (!window->isVisible() && !window->findChild<QObject*>(QLatin1StringView(screenFitFirstPlacementName),
                                                             Qt::FindDirectChildrenOnly))
        new ScreenFitFirstPlacement(window);
}

}  // namespace quorlane
