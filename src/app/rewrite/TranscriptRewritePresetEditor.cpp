/*
 * Builds a dialog that collects a preset's name, description and intensity, starting from the
 * values in an EditorSeed. The constructor creates the widgets and connects name and intensity
 * changes to refresh(), which recomputes the duplicate warning, the save button's state and the
 * directive text. Saving hands the fields to onSave and then accepts; cancelling rejects without
 * calling onSave.
 */
#include "app/rewrite/TranscriptRewritePresetEditor.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/ScreenFit.hpp"
#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "base/EnumNames.hpp"
#include "base/Text.hpp"
#include "rewrite/TranscriptRewriteIntensity.hpp"

namespace quorlane {

TranscriptRewritePresetEditor::TranscriptRewritePresetEditor(TranscriptRewritePresetControlsState::EditorSeed seed,
                                                             QWidget* parent)
    : QDialog(parent), seed_(std::move(seed)) {
    setObjectName("presetEditor");
    setWindowTitle(seed_.editing ? "Update rewrite preset" : "Save rewrite preset");
    setFixedWidth(480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title = new QLabel(windowTitle(), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    column->addWidget(rewriteCaption(
        "This saves the current system prompt and transcript template together. You can edit either field before "
        "saving.",
        this));

    auto* form = new QFormLayout;
    name_ = new QLineEdit(QString::fromStdString(seed_.name), this);
    name_->setObjectName("presetName");
    form->addRow("Name", name_);
    summary_ = new QPlainTextEdit(QString::fromStdString(seed_.summary), this);
    summary_->setObjectName("presetSummary");
    const int line = summary_->fontMetrics().lineSpacing();
    // Room for two to four lines of text: at a line spacing of 16 the field is between 44 and 76
    // pixels high.
    summary_->setMinimumHeight(line * 2 + 12);
    summary_->setMaximumHeight(line * 4 + 12);
    form->addRow("Description", summary_);
    intensity_ = new QComboBox(this);
    intensity_->setObjectName("presetIntensity");
    // Items are added in allCases order, so an item's index is also its case's index; the save
    // handler and refresh() both index allCases with it.
    for (const auto intensity : allCases<TranscriptRewriteIntensity>()) {
        intensity_->addItem(QString::fromStdString(annotation(intensity)));
        // The item just added is the last one: when the third case matches, count() is 3 and index
        // 2 is selected.
        if (intensity == seed_.intensity) intensity_->setCurrentIndex(intensity_->count() - 1);
    }
    form->addRow("Transformation intensity", intensity_);
    // rewriteCaption() returns a QWidget pointer to a QLabel, so this cast succeeds only while it
    // builds a plain label. The text starts empty and refresh() fills it.
    directive_ = qobject_cast<QLabel*>(rewriteCaption({}, this));
    form->addRow(QString(), directive_);
    column->addLayout(form);

    duplicate_ = rewriteWarning("A custom preset already uses this name.", "exclamationmark.triangle", this);
    column->addWidget(duplicate_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    save_ = new QPushButton(seed_.editing ? "Update preset" : "Save preset", this);
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (!save_->isEnabled()) return;
        const auto intensity = allCases<TranscriptRewriteIntensity>()[static_cast<std::size_t>(intensity_->currentIndex())];
        // The callback runs while the dialog is still open; accept() follows whether or not a
        // callback is set.
        if (onSave) {
            onSave(Text::trimWhitespaceAndNewlines(name_->text().toStdString()),
                   Text::trimWhitespaceAndNewlines(summary_->toPlainText().toStdString()), intensity);
        }
        accept();
    });
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // Connected after the fields are seeded, so refresh() cannot run before duplicate_ and save_
    // exist. The direct call below then sets the initial state.
    connect(name_, &QLineEdit::textChanged, this, &TranscriptRewritePresetEditor::refresh);
    connect(intensity_, &QComboBox::currentIndexChanged, this, &TranscriptRewritePresetEditor::refresh);
    refresh();
    ScreenFit::apply(this, ScreenFit::Placement::overParent);
}

// isHidden() reads the widget's own hidden flag, so the answer holds even before the dialog is
// shown, when isVisible() would be false.
bool TranscriptRewritePresetEditor::showsDuplicateWarning() const { return !duplicate_->isHidden(); }

void TranscriptRewritePresetEditor::refresh() {
    const std::string name = name_->text().toStdString();
    duplicate_->setHidden(!TranscriptRewritePresetControlsState::duplicateName(seed_.existingNames, name));
    save_->setEnabled(TranscriptRewritePresetControlsState::canSave(seed_.existingNames, name));
    const auto intensity = allCases<TranscriptRewriteIntensity>()[static_cast<std::size_t>(intensity_->currentIndex())];
    // The length is passed with the pointer, so the directive need not end in a null character.
    directive_->setText(QString::fromUtf8(modelDirective(intensity).data(),
                                          static_cast<qsizetype>(modelDirective(intensity).size())));
}

}  // namespace quorlane
