/*
 * Builds the labels and busy bars for the panel's views, with text sizes that follow the
 * application's font and dimming that follows the palette. limitLines() belongs after the label's
 * font is final, because it works out a fixed height from the font it finds.
 */
#include "app/inventory/ScreenInventoryPanelStyle.hpp"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace quorlane::ScreenInventoryPanelStyle {

QLabel* label(QWidget* parent, TextStyle style, bool secondary) {
    auto* out = new QLabel(parent);
    // Item labels and statuses come from models and window titles: never read them as markup.
    out->setTextFormat(Qt::PlainText);
    QFont font = QApplication::font();
    // pointSize() is -1 for a font set in pixels, so 10 stands in. A body of 10 gives title 14,
    // caption 9 and captionStrong 8; the small styles stop at 7.
    const int body = font.pointSize() > 0 ? font.pointSize() : 10;
    switch (style) {
        case TextStyle::title:
            font.setPointSize(body + 4);
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::headline: font.setWeight(QFont::Bold); break;
        case TextStyle::body: break;
        case TextStyle::bodyMedium: font.setWeight(QFont::Medium); break;
        case TextStyle::caption: font.setPointSize(std::max(body - 1, 7)); break;
        case TextStyle::captionStrong:
            font.setPointSize(std::max(body - 2, 7));
            font.setWeight(QFont::DemiBold);
            break;
    }
    out->setFont(font);
    if (secondary) {
        QPalette palette = out->palette();
        // Both roles: on a list row's base background a label draws with Text.
        const QColor dimmed = palette.color(QPalette::PlaceholderText);
        palette.setColor(QPalette::WindowText, dimmed);
        palette.setColor(QPalette::Text, dimmed);
        out->setPalette(palette);
    }
    return out;
}

void limitLines(QLabel* label, int lines) {
    label->setWordWrap(true);
    // The height is in pixels: two lines with a spacing of 15 give 32.
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * lines + 2);
}

QProgressBar* spinner(QWidget* parent, bool small) {
    auto* out = new QProgressBar(parent);
    // An empty range from 0 to 0 makes Qt draw a moving busy bar instead of a percentage.
    out->setRange(0, 0);
    out->setTextVisible(false);
    out->setFixedSize(small ? QSize(28, 8) : QSize(40, 12));
    return out;
}

}  // namespace quorlane::ScreenInventoryPanelStyle
