/*
 * setData() decodes the bytes once, and paintEvent() then chooses between picture and symbol only
 * by whether the image is null. The fixed size keeps rows aligned whatever shape their previews
 * have.
 */
#include "app/inventory/ScreenInventoryPreviewView.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quorlane {

namespace {

constexpr double previewCornerRadius = 5;

}  // namespace

ScreenInventoryPreviewView::ScreenInventoryPreviewView(QWidget* parent) : QWidget(parent) {
    setFixedSize(frameWidth, frameHeight);
}

void ScreenInventoryPreviewView::setData(const std::optional<std::string>& data) {
    // Cleared first, so that a view reused for new data cannot go on showing the old picture when
    // the new bytes are missing or do not decode.
    image_ = QImage();
    // Not an image: the symbol stands in, without a message.
    if (data && !data->empty())
        image_.loadFromData(reinterpret_cast<const uchar*>(data->data()), int(data->size()));
    update();
}

void ScreenInventoryPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(rect());
    QPainterPath clip;
    clip.addRoundedRect(frame, previewCornerRadius, previewCornerRadius);
    painter.setClipPath(clip);
    painter.fillPath(clip, QColor(0, 0, 0, int(0.14 * 255)));

    const QColor secondary = palette().color(QPalette::PlaceholderText);
    if (!image_.isNull()) {
        // A margin of 2 leaves 82 by 50: a 1920 by 1080 image is drawn at 82 by about 46, centred.
        // Smaller images are scaled up.
        const QRectF room = frame.adjusted(2, 2, -2, -2);
        QSizeF size = QSizeF(image_.size());
        size.scale(room.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(room.center());
        painter.drawImage(target, image_);
    } else {
        painter.setPen(QPen(secondary, 1.5, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        QRectF symbol(0, 0, 24, 18);
        symbol.moveCenter(frame.center());
        painter.drawRoundedRect(symbol, 3, 3);
    }

    QColor outline = secondary;
    outline.setAlphaF(0.18f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so the inset of half a pixel keeps the whole line inside the
    // widget.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), previewCornerRadius, previewCornerRadius);
}

}  // namespace quorlane
