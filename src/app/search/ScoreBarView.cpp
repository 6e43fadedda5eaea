/*
 * Paints four coloured segments side by side over a faint track, with the ends rounded by a clip
 * path. setShares() stores the values and schedules a repaint, and paintEvent() gets its geometry
 * from segmentWidths().
 */
#include "app/search/ScoreBarView.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quorlane {

ScoreBarView::ScoreBarView(QWidget* parent) : QWidget(parent) {}

void ScoreBarView::setShares(std::array<int, 4> shares) {
    shares_ = shares;
    update();
}

std::array<double, 4> ScoreBarView::segmentWidths(double width, const std::array<int, 4>& shares) {
    // At least 1, so four zero shares give zero widths instead of a division by zero. Shares 50,
    // 30, 20 and 0 in a width of 200 give 100, 60, 40 and 0.
    const int sum = std::max(shares[0] + shares[1] + shares[2] + shares[3], 1);
    std::array<double, 4> widths{};
    for (std::size_t i = 0; i < 4; ++i) widths[i] = width * shares[i] / sum;
    return widths;
}

void ScoreBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath clip;
    clip.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.setClipPath(clip);
    QColor track = palette().color(QPalette::WindowText);
    // An opacity of 0.03, seen alone when no share is positive.
    track.setAlphaF(0.1F * 0.3F);
    painter.fillRect(bounds, track);
    static const std::array<QColor, 4> colours{QColor(0, 122, 255), QColor(175, 82, 222), QColor(52, 199, 89),
                                               QColor(255, 149, 0)};
    const auto widths = segmentWidths(bounds.width(), shares_);
    double x = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (widths[i] > 0) painter.fillRect(QRectF(x, 0, widths[i], bounds.height()), colours[i]);
        x += widths[i];
    }
}

}  // namespace quorlane
