/*
 * Strokes a rounded rectangle just inside the widget's own edge and leaves the middle unpainted.
 */
#include "app/inventory/InventoryOutlineView.hpp"

#include <QPainter>

#include "app/inventory/ScreenInventoryOverlayView.hpp"

namespace quorlane {

InventoryOutlineView::InventoryOutlineView(QWidget* parent)
    : QWidget(parent), stroke_(ScreenInventoryOverlayView::itemPalette().front()) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void InventoryOutlineView::setStrokeColor(const QColor& colour) {
    stroke_ = colour;
    update();
}

void InventoryOutlineView::setLineWidth(double width) {
    lineWidth_ = width;
    update();
}

void InventoryOutlineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(stroke_, lineWidth_));
    painter.setBrush(Qt::NoBrush);
    const double half = lineWidth_ / 2;
    // The pen is centred on its path, so the path moves in by half the line width: at width 4 it
    // runs 2 inside the edge, and the stroke's outer side meets the edge instead of being cut off.
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), cornerRadius, cornerRadius);
}

}  // namespace quorlane
