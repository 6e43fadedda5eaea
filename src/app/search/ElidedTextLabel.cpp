/*
 * Breaks a text into lines itself and gives the label the finished lines, with a fixed height to
 * match. New text and width changes both lead to relayout(), which works from the stored full
 * text, so a wider label can show words that were elided before.
 */
#include "app/search/ElidedTextLabel.hpp"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextLayout>

#include <algorithm>

namespace quorlane {

ElidedTextLabel::ElidedTextLabel(int maxLines, QWidget* parent) : QLabel(parent), maxLines_(std::max(1, maxLines)) {
    // Wrapping is off because relayout() puts the line breaks into the text.
    setWordWrap(false);
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width comes from the layout; the lines follow it, never the other way round.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(1);
}

void ElidedTextLabel::setFullText(const QString& text) {
    fullText_ = text;
    relayout();
}

QStringList ElidedTextLabel::elidedLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0) return lines;
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With maxLines 2, the first line is added as laid out; at the second, 1 + 1 equals 2 and
        // the rest of the text goes in, elided. simplified() turns its line breaks into spaces.
        if (lines.size() + 1 == maxLines) {
            // The last line shown takes the rest of the text, shortened to fit.
            lines.append(metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

void ElidedTextLabel::relayout() {
    const auto lines = elidedLines(fullText_, font(), contentsRect().width(), maxLines_);
    setText(lines.join(QLatin1Char('\n')));
    // An empty text still takes the height of one line.
    const int shown = std::max<int>(1, static_cast<int>(lines.size()));
    setFixedHeight(QFontMetrics(font()).lineSpacing() * shown + 2);
}

void ElidedTextLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // relayout() changes the height, which causes another resize event; reacting to width alone
    // stops that from repeating.
    if (event->oldSize().width() != event->size().width()) relayout();
}

}  // namespace quorlane
