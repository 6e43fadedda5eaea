/*
 * Shows a heading and below it a column of entries, each a phrase to say above its result. The
 * constructor builds the fixed frame and then hands its list to setExamples(), which is also the
 * way to swap the content later. That method replaces all entries at once and keeps examples_ and
 * entries_ in step.
 */
#include "app/settings/dictation/SpokenCommandExamplesView.hpp"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

SpokenCommandExamplesView::SpokenCommandExamplesView(std::vector<SpokenCommandExample> examples, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("Examples people can say"), this);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    column->addWidget(heading);
    list_ = new QVBoxLayout;
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(8);
    column->addLayout(list_);
    setExamples(std::move(examples));
}

void SpokenCommandExamplesView::setExamples(std::vector<SpokenCommandExample> examples) {
    // An unchanged list keeps its widgets, and with them any text the user has selected.
    if (!entries_.empty() && examples == examples_) return;
    // Deleting an entry also destroys its two labels and takes it out of list_, so no separate
    // layout removal is needed.
    for (auto* entry : entries_) delete entry;
    entries_.clear();
    examples_ = std::move(examples);
    // Loops over the member, because the parameter has just been moved from.
    for (const auto& example : examples_) {
        auto* entry = new QWidget(this);
        entry->setObjectName(QString::fromStdString(example.id()));
        auto* pair = new QVBoxLayout(entry);
        pair->setContentsMargins(0, 0, 0, 0);
        pair->setSpacing(2);
        auto* spoken = new QLabel(QString::fromStdString(example.spoken), entry);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Sized from the label's own font, since the system's fixed font may come with a different
        // point size.
        mono.setPointSizeF(spoken->font().pointSizeF() * 0.9);
        spoken->setFont(mono);
        spoken->setTextInteractionFlags(Qt::TextSelectableByMouse);
        pair->addWidget(spoken);
        pair->addWidget(dictationCaptionLabel(QString::fromStdString(example.result), entry));
        list_->addWidget(entry);
        entries_.push_back(entry);
    }
}

}  // namespace quorlane
