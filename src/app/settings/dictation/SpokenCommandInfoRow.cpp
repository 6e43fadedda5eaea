/*
 * Stacks a smaller, demi-bold title above a caption label; replacing the text later keeps the font
 * and selectability set here.
 */
#include "app/settings/dictation/SpokenCommandInfoRow.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

SpokenCommandInfoRow::SpokenCommandInfoRow(const QString& title, const QString& text, bool monospaced, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    title_ = new QLabel(title, this);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 0.9);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    column->addWidget(title_);
    text_ = dictationCaptionLabel(text, this);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (monospaced) {
        // The system's fixed-width font brings its own size, so the caption's point size is copied
        // onto it; otherwise monospaced rows could come out larger or smaller than the plain ones.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(text_->font().pointSizeF());
        text_->setFont(mono);
    }
    column->addWidget(text_);
}

void SpokenCommandInfoRow::setText(const QString& text) { text_->setText(text); }

}  // namespace quorlane
