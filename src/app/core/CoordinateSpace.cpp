/*
 * Converts rectangles between global coordinates, whose sizes are in device pixels, and Qt's
 * logical ones. Both systems share each screen's top-left corner, and only the distance from that
 * corner is scaled by the screen's pixel ratio. Each direction picks one screen by the rectangle's
 * centre and uses its ratio for the whole rectangle, even where it reaches onto another screen.
 */
#include "app/core/CoordinateSpace.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace quorlane::CoordinateSpace {

namespace {

// The screen whose scaled-back area holds the point, else the primary one.
QScreen* screenAtGlobal(double x, double y) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        const double ratio = screen->devicePixelRatio();
        const double width = logical.width() * ratio;
        const double height = logical.height() * ratio;
        // The right and bottom edges are exclusive, so a point on the border between adjoining
        // areas belongs to only one.
        if (x >= logical.x() && x < logical.x() + width && y >= logical.y() && y < logical.y() + height) return screen;
    }
    return QGuiApplication::primaryScreen();
}

QScreen* screenAtLogical(const QPoint& point) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(point)) return screen;
    return QGuiApplication::primaryScreen();
}

}  // namespace

QRect toLogical(const Rect& global) {
    const Rect r = global.standardized();
    QScreen* screen = screenAtGlobal(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
    // With no screen at all there is no ratio to apply, so the values are only rounded.
    if (!screen)
        return QRect(int(std::lround(r.origin.x)), int(std::lround(r.origin.y)), int(std::lround(r.size.width)),
                     int(std::lround(r.size.height)));
    const QPoint corner = screen->geometry().topLeft();
    const double ratio = screen->devicePixelRatio();
    // For a corner at 1920 and ratio 2, global x 2120 becomes 1920 + 200 / 2 = 2020; fromLogical()
    // turns 2020 back into 2120.
    const auto x = corner.x() + (r.origin.x - corner.x()) / ratio;
    const auto y = corner.y() + (r.origin.y - corner.y()) / ratio;
    // Rounding can cost a round trip its exactness: at ratio 1.5 a width of 100 becomes 67, which
    // converts back to 100.5.
    return QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(r.size.width / ratio)),
                 int(std::lround(r.size.height / ratio)));
}

Rect fromLogical(const QRect& logical) {
    QScreen* screen = screenAtLogical(logical.center());
    if (!screen)
        return Rect{{double(logical.x()), double(logical.y())}, {double(logical.width()), double(logical.height())}};
    const QPoint corner = screen->geometry().topLeft();
    const double ratio = screen->devicePixelRatio();
    return Rect{{corner.x() + (logical.x() - corner.x()) * ratio, corner.y() + (logical.y() - corner.y()) * ratio},
                {logical.width() * ratio, logical.height() * ratio}};
}

}  // namespace quorlane::CoordinateSpace
