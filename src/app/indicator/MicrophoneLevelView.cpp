/*
 * Paints a microphone status line, a segmented level meter and a peak mark from one stored
 * presentation. setState() turns each reading into that presentation and asks for a repaint when
 * it differs; paintEvent() then draws it, taking lit count, colours, widths and mark position from
 * static functions that need no painter.
 */
#include "app/indicator/MicrophoneLevelView.hpp"

#include <QFontDatabase>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace quorlane {

MicrophoneLevelView::MicrophoneLevelView(QWidget* parent)
    : QWidget(parent), presentation_(MicrophoneInputPresentation::make(MicrophoneInputState::waiting())) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MicrophoneLevelView::setState(const MicrophoneInputState& state) {
    state_ = state;
    auto presentation = MicrophoneInputPresentation::make(state);
    if (presentation == presentation_) return;
    presentation_ = std::move(presentation);
    update();
}

int MicrophoneLevelView::litSegments(float normalizedLevel) {
    // NaN and infinities count as silence; other values are held to 0..1. Rounding up lights a
    // segment for the faintest sound: 0.01 gives 0.3, so one segment, and 0.5 gives 15.
    const float level = std::isfinite(normalizedLevel) ? std::clamp(normalizedLevel, 0.0F, 1.0F) : 0.0F;
    return static_cast<int>(std::ceil(level * segmentCount));
}

MicrophoneLevelView::SegmentColor MicrophoneLevelView::segmentColor(int index, int lit) {
    if (index >= lit) return SegmentColor::unlit;
    // Counting from index + 1 puts the last segment at 1.0. Lit segments 0 to 20 are green, 21 to
    // 26 orange (22/30 is 0.733) and 27 to 29 red (28/30 is 0.933).
    const double position = static_cast<double>(index + 1) / segmentCount;
    if (position > 0.9) return SegmentColor::red;
    if (position > 0.72) return SegmentColor::orange;
    return SegmentColor::green;
}

// The 58 is the 29 gaps of 2 between 30 segments: a width of 356 gives about 9.93 each. Below 88
// the minimum of 1 applies and the segments run past the track.
double MicrophoneLevelView::segmentWidth(double width) { return std::max((width - 58) / segmentCount, 1.0); }

std::optional<double> MicrophoneLevelView::peakX(double width, float normalizedPeak) {
    // Written as a negation so that NaN hides the mark too.
    if (!(normalizedPeak > 0.01F)) return std::nullopt;
    // Ends one unit short of the width: a peak of 1.0 at width 356 lands at 355, so the mark stays
    // inside.
    return std::clamp(width * normalizedPeak, 0.0, std::max(width - 1, 0.0));
}

void MicrophoneLevelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = std::max(0, this->width());
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(8);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    switch (presentation_.tone) {
        case MicrophoneInputPresentation::Tone::subdued: painter.setPen(QColor(255, 255, 255, 140)); break;
        case MicrophoneInputPresentation::Tone::live: painter.setPen(QColor(52, 199, 89, 230)); break;
        case MicrophoneInputPresentation::Tone::warning: painter.setPen(QColor(255, 149, 0, 242)); break;
    }
    painter.drawText(QRectF(0, 0, width, 14), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QString::fromStdString(presentation_.status));
    if (width <= 0) return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 23));
    painter.drawRoundedRect(QRectF(0, 18, width, 8), 3, 3);
    const double segment = segmentWidth(width);
    const int lit = litSegments(presentation_.normalizedLevel);
    for (int i = 0; i < segmentCount; ++i) {
        switch (segmentColor(i, lit)) {
            case SegmentColor::green: painter.setBrush(QColor(52, 199, 89)); break;
            case SegmentColor::orange: painter.setBrush(QColor(255, 149, 0)); break;
            case SegmentColor::red: painter.setBrush(QColor(255, 59, 48)); break;
            case SegmentColor::unlit: painter.setBrush(QColor(255, 255, 255, 13)); break;
        }
        painter.drawRoundedRect(QRectF(i * (segment + 2), 18, segment, 8), 1.5, 1.5);
    }
    if (const auto x = peakX(width, presentation_.normalizedPeak)) {
        painter.setBrush(QColor(255, 255, 255, 230));
        painter.drawRect(QRectF(*x, 17, 1, 10));
    }
}

}  // namespace quorlane
