/*
 * Shows one rewrite status as a row of a small symbol and a selectable message. setStatus()
 * derives symbol, words and tone through a presentation object built for that call, so nothing of
 * the status is kept beyond what the two labels show.
 */
#include "app/rewrite/TranscriptProcessingStatusLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "rewrite/TranscriptProcessingStatusPresentation.hpp"

namespace quorlane {

TranscriptProcessingStatusLabel::TranscriptProcessingStatusLabel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    icon_ = new QLabel(this);
    text_ = new QLabel(this);
    text_->setObjectName("statusText");
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(icon_);
    // The stretch of 1 hands all spare width to the message; the icon keeps its own size.
    layout->addWidget(text_, 1);
}

void TranscriptProcessingStatusLabel::setStatus(const TranscriptProcessingStatus& status) {
    const TranscriptProcessingStatusPresentation presentation(status);
    icon_->setPixmap(rewriteSymbolIcon(presentation.systemImage).pixmap(14, 14));
    text_->setText(QString::fromStdString(presentation.message));
    switch (presentation.tone) {
        case TranscriptProcessingStatusPresentation::Tone::positive: text_->setStyleSheet("color: #16a34a;"); break;
        case TranscriptProcessingStatusPresentation::Tone::warning: text_->setStyleSheet("color: #d97706;"); break;
        case TranscriptProcessingStatusPresentation::Tone::neutral:
            // Taken from the palette, so it follows the theme, unlike the two fixed colours above.
            text_->setStyleSheet("color: palette(placeholder-text);");
            break;
    }
}

QString TranscriptProcessingStatusLabel::text() const { return text_->text(); }

}  // namespace quorlane
