/*
 * Paints one line of white text on a filled rounded rectangle. Measuring and drawing share the
 * same font and insets, so a widget sized by fittingSize() has exactly the room its text asks for.
 */
#include "app/inventory/InventoryLabelView.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorlane {

InventoryLabelView::InventoryLabelView(const QFont& font, QWidget* parent) : QWidget(parent) {
    setFont(font);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void InventoryLabelView::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

void InventoryLabelView::setBackgroundColor(const QColor& colour) {
    background_ = colour;
    update();
}

QSize InventoryLabelView::textSize() const {
    const QFontMetricsF metrics(font());
    // Rounded up so that the whole-pixel size is no smaller than the text: 41.3 wide becomes 42.
    return QSize(int(std::ceil(metrics.horizontalAdvance(text_))), int(std::ceil(metrics.height())));
}

QSize InventoryLabelView::fittingSize() const {
    return textSize() + QSize(2 * horizontalInset, 2 * verticalInset);
}

QString InventoryLabelView::shownText() const {
    // Zero at the least, for a widget narrower than its two insets. At a fitting width of 60 the
    // room is 60 - 18 = 42, just what textSize() gave.
    const int room = std::max(0, width() - 2 * horizontalInset);
    // A badge made to fit shows its whole text; rounding must not cut it.
    if (textSize().width() <= room) return text_;
    return QFontMetrics(font()).elidedText(text_, Qt::ElideRight, room);
}

void InventoryLabelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath badge;
    badge.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(badge, background_);
    painter.setPen(Qt::white);
    painter.setFont(font());
    const QRect field = rect().adjusted(horizontalInset, verticalInset, -horizontalInset, -verticalInset);
    // TextDontClip lets tall glyphs run into the insets instead of being cut at the field's edge.
    painter.drawText(field, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shownText());
}

}  // namespace quorlane
