/*
 * Picks a screen in two layers: the Intent overload reads Qt's screens, the widget and the pointer
 * into plain values, and the Subject overload decides from those alone. Screens are named by
 * index, so the widget's index, the primary index and the screens vector must all follow one
 * order. Where a rule finds no screen a weaker one takes over, ending at the first screen, or at
 * fallbackArea when there are none.
 */
#include "app/placement/AppSurfacePlacement.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace quorlane::AppSurfacePlacement {

namespace {

// The right and bottom edges are excluded, so adjoining screens do not share a point: with two
// screens 1920 wide side by side, x = 1920 is on the second only.
bool contains(const Rect& rect, Point point) {
    const Rect r = rect.standardized();
    return point.x >= r.minX() && point.x < r.maxX() && point.y >= r.minY() && point.y < r.maxY();
}

std::optional<std::size_t> screenAt(const std::vector<Screen>& screens, Point point) {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (contains(screens[i].frame, point)) return i;
    return std::nullopt;
}

// Built from width and height because QRect::right() is x + width - 1, one short of the edge that
// contains() expects.
Rect toRect(const QRect& r) {
    return Rect{{static_cast<double>(r.x()), static_cast<double>(r.y())},
                {static_cast<double>(r.width()), static_cast<double>(r.height())}};
}

}  // namespace

Rect visibleFrame(const Subject& subject, const std::vector<Screen>& screens, std::optional<std::size_t> primary,
                  Point pointer) {
    if (screens.empty()) return fallbackArea;
    // The screen under the pointer comes first, then the primary one if its index is in range.
    const auto pointerRule = [&]() -> std::optional<std::size_t> {
        if (auto index = screenAt(screens, pointer)) return index;
        if (primary && *primary < screens.size()) return primary;
        return std::nullopt;
    };

    std::optional<std::size_t> resolved;
    switch (subject.kind) {
        case Subject::Kind::window:
            resolved = subject.present && subject.screenIndex ? subject.screenIndex : pointerRule();
            break;
        case Subject::Kind::visibleWindow:
            if (!subject.visible) resolved = pointerRule();
            else if (subject.screenIndex) resolved = subject.screenIndex;
            else {
                // A visible panel without a known screen is placed by its centre: a 400x300 frame
                // at (1800, 100) has its centre at (2000, 250), on a screen that starts at x =
                // 1920. A centre on no screen leads to the first screen, not to the pointer rule.
                const Rect f = subject.frame.standardized();
                resolved = screenAt(screens, Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2});
            }
            break;
        case Subject::Kind::pointer: resolved = pointerRule(); break;
    }
    if (resolved && *resolved < screens.size()) return screens[*resolved].visibleFrame;
    return screens.front().visibleFrame;
}

Rect visibleFrame(const Intent& intent) {
    const QList<QScreen*> qtScreens = QGuiApplication::screens();
    std::vector<Screen> screens;
    std::optional<std::size_t> primary;
    for (qsizetype i = 0; i < qtScreens.size(); ++i) {
        screens.push_back({toRect(qtScreens[i]->geometry()), toRect(qtScreens[i]->availableGeometry())});
        if (qtScreens[i] == QGuiApplication::primaryScreen()) primary = static_cast<std::size_t>(i);
    }
    // A null screen, or one not in the list taken above, gives no index, which leaves the choice
    // to the fallback rules.
    const auto indexOf = [&](const QScreen* screen) -> std::optional<std::size_t> {
        const qsizetype index = screen ? qtScreens.indexOf(const_cast<QScreen*>(screen)) : -1;
        return index >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(index)) : std::nullopt;
    };

    Subject subject;
    const QWidget* widget = intent.widget;
    switch (intent.kind) {
        case Intent::Kind::window:
            subject.kind = Subject::Kind::window;
            subject.present = widget != nullptr;
            // A widget that was never shown has no platform window and so no screen yet.
            if (widget && widget->windowHandle()) subject.screenIndex = indexOf(widget->screen());
            break;
        case Intent::Kind::visibleWindow:
            subject.kind = Subject::Kind::visibleWindow;
            subject.visible = widget && widget->isVisible();
            if (subject.visible) {
                if (widget->windowHandle()) subject.screenIndex = indexOf(widget->windowHandle()->screen());
                subject.frame = toRect(widget->frameGeometry());
            }
            break;
        case Intent::Kind::pointer: subject.kind = Subject::Kind::pointer; break;
    }
    const QPoint cursor = QCursor::pos();
    return visibleFrame(subject, screens, primary, Point{static_cast<double>(cursor.x()), static_cast<double>(cursor.y())});
}

}  // namespace quorlane::AppSurfacePlacement
