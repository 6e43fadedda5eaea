/*
 * Lays out a pane as a vertical column of group boxes and runs the refreshers that subclasses
 * register, in the order they were added. A subclass adds its sections first and calls finish()
 * last.
 */
#include "app/settings/SettingsPaneWidget.hpp"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace quorlane {

SettingsPaneWidget::SettingsPaneWidget(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(14);
}

void SettingsPaneWidget::refresh() {
    for (const auto& refresher : refreshers_) refresher();
}

QFormLayout* SettingsPaneWidget::addSection(const QString& title, const QString& footer) {
    auto* box = new QGroupBox(title, this);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    column_->addWidget(box);
    if (!footer.isEmpty()) {
        // The footer goes into the column beneath the box, not into the form, so rows added later
        // still appear above it.
        auto* note = new QLabel(footer, this);
        note->setWordWrap(true);
        note->setForegroundRole(QPalette::PlaceholderText);
        QFont font = note->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        note->setFont(font);
        column_->addWidget(note);
    }
    return form;
}

QLabel* SettingsPaneWidget::addCaption(QFormLayout* section, const QString& text) {
    // Needs no parent here: addRow() hands the label to the form's widget and lets it span both
    // columns.
    auto* caption = new QLabel(text);
    caption->setWordWrap(true);
    caption->setForegroundRole(QPalette::PlaceholderText);
    QFont font = caption->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    caption->setFont(font);
    section->addRow(caption);
    return caption;
}

// The stretch takes the spare height and keeps sections at the top; one added later would land
// below it.
void SettingsPaneWidget::finish() { column_->addStretch(1); }

}  // namespace quorlane
