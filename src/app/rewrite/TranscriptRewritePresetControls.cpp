/*
 * Lets the user choose, save, update and delete rewrite presets inside a configuration of which
 * the widget keeps its own copy. Each action builds a short-lived state object from that copy,
 * takes the changed configuration from it, stores and redraws it, and then reports it through
 * onChange. setConfiguration() brings in a value from outside and redraws without calling
 * onChange, so an owner can hand back what it was just given without starting a loop. The editor
 * and the delete question are opened as dialogs and answer later through callbacks.
 */
#include "app/rewrite/TranscriptRewritePresetControls.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/core/AccessibleText.hpp"
#include "app/core/DestructiveQuestion.hpp"
#include "app/core/ModalDialog.hpp"
#include "app/rewrite/TranscriptRewritePresetEditor.hpp"
#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "rewrite/TranscriptRewritePresetControlsState.hpp"

namespace quorlane {

namespace {

// Marks real presets only. Each carries its id here and in the default user role, while section
// titles and the modified entry do not have this role.
constexpr int presetIDRole = Qt::UserRole + 1;

QLabel* boldCallout(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// reviewColumn stacks the label above the picker and ignores both widths. The other layout puts
// them side by side, where controlWidth fixes the picker and alignedLabelWidth, if given, fixes
// the label and aligns it to the right.
TranscriptRewritePresetControls::TranscriptRewritePresetControls(TranscriptProcessingConfiguration configuration,
                                                                 Presentation presentation,
                                                                 std::optional<int> alignedLabelWidth,
                                                                 int controlWidth, QWidget* parent)
    : QWidget(parent), configuration_(std::move(configuration)), presentation_(presentation) {
    setObjectName("presetControls");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    picker_ = new QComboBox(this);
    picker_->setObjectName("presetPicker");
    picker_->setAccessibleName("Rewrite preset");
    // activated comes from the user's choice alone, not from setCurrentIndex() in refresh(), and
    // it also comes when the current entry is chosen again.
    connect(picker_, &QComboBox::activated, this, &TranscriptRewritePresetControls::choose);
    if (presentation_ == Presentation::reviewColumn) {
        auto* row = new QVBoxLayout;
        row->setSpacing(5);
        auto* label = boldCallout("Rewrite preset", this);
        label->setBuddy(picker_);
        row->addWidget(label);
        row->addWidget(picker_);
        column->addLayout(row);
    } else {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* label = boldCallout("Rewrite preset", this);
        label->setBuddy(picker_);
        if (alignedLabelWidth) {
            label->setFixedWidth(*alignedLabelWidth);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        row->addWidget(label);
        picker_->setFixedWidth(controlWidth);
        row->addWidget(picker_);
        row->addStretch(1);
        column->addLayout(row);
    }
    // Puts the rows below in line with the picker: the label's width plus the row spacing of 12,
    // so a label of 150 gives 162. The 12 has to change together with that spacing.
    const int indent = presentation_ == Presentation::settingsForm && alignedLabelWidth ? *alignedLabelWidth + 12 : 0;

    auto* summaryRow = new QHBoxLayout;
    summaryRow->setContentsMargins(indent, 0, 0, 0);
    summaryRow->setSpacing(7);
    badge_ = new QLabel(this);
    badge_->setObjectName("intensityBadge");
    badge_->setStyleSheet(
        "#intensityBadge { background: palette(midlight); border-radius: 8px; padding: 2px 6px; font-weight: 600; }");
    summaryRow->addWidget(badge_, 0, Qt::AlignTop);
    summary_ = qobject_cast<QLabel*>(rewriteCaption({}, this));
    summary_->setObjectName("presetSummaryText");
    summaryRow->addWidget(summary_, 1);
    column->addLayout(summaryRow);

    transformWarning_ = rewriteCaption(
        "Transform-heavy preset: a 4B-or-larger evaluator is recommended for reliable structure and voice.", this);
    transformWarning_->setContentsMargins(indent, 0, 0, 0);
    column->addWidget(transformWarning_);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(indent, 0, 0, 0);
    actions->setSpacing(8);
    auto* save = new QPushButton("Save current as preset…", this);
    save->setObjectName("savePresetButton");
    connect(save, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    actions->addWidget(save);
    updateButton_ = new QPushButton(this);
    updateButton_->setObjectName("updatePresetButton");
    connect(updateButton_, &QPushButton::clicked, this, [this] {
        // Looked up at the click, so the id belongs to the configuration held now and not to the
        // one from when the button was made.
        if (auto entry = TranscriptRewritePresetControlsState(configuration_).currentEntry()) openEditor(entry->id);
    });
    actions->addWidget(updateButton_);
    deleteButton_ = new QPushButton("Delete…", this);
    deleteButton_->setObjectName("deletePresetButton");
    connect(deleteButton_, &QPushButton::clicked, this, &TranscriptRewritePresetControls::confirmDelete);
    actions->addWidget(deleteButton_);
    actions->addStretch(1);
    for (auto* button : {save, updateButton_, deleteButton_}) {
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        button->setFont(font);
    }
    column->addLayout(actions);
    refresh();
}

void TranscriptRewritePresetControls::setConfiguration(TranscriptProcessingConfiguration configuration) {
    configuration_ = std::move(configuration);
    refresh();
}

// Empties and refills the picker, then sets the badge, summary, warning and buttons, all from one
// state object, so they describe the same configuration.
void TranscriptRewritePresetControls::refresh() {
    const TranscriptRewritePresetControlsState state(configuration_);
    // Clearing and filling moves the current index by itself; while this is set, choose() ignores
    // any call.
    applying_ = true;
    picker_->clear();
    auto* items = qobject_cast<QStandardItemModel*>(picker_->model());
    const auto picker = state.picker();
    // A modified entry sits at index 0 and wins, since the search below stops looking once
    // selected is 0 or more. Without it the first section title is row 0 and its first preset row
    // 1, so choosing that preset gives 1. If nothing matches, -1 leaves the picker without a
    // selection.
    int selected = -1;
    if (picker.modifiedTitle) {
        picker_->addItem(QString::fromStdString(*picker.modifiedTitle),
                         QString::fromUtf8(TranscriptRewritePresetControlsState::modifiedTag.data()));
        selected = 0;
    }
    for (const auto& section : picker.sections) {
        picker_->addItem(QString::fromStdString(section.title));
        // A combo box has no heading rows, so the title is an ordinary item made unselectable by
        // disabling it. That needs the standard item model, which QComboBox uses by default; with
        // another model the titles are left as they are.
        if (items) {
            auto* header = items->item(picker_->count() - 1);
            header->setEnabled(false);
            QFont font = header->font();
            font.setBold(true);
            header->setFont(font);
        }
        for (const auto& [id, title] : section.items) {
            picker_->addItem("  " + QString::fromStdString(title), QString::fromStdString(id));
            picker_->setItemData(picker_->count() - 1, QString::fromStdString(id), presetIDRole);
            if (id == picker.selection && selected < 0) selected = picker_->count() - 1;
        }
    }
    picker_->setCurrentIndex(selected);
    applying_ = false;

    const auto contextual = state.contextualPreset();
    badge_->setVisible(contextual.has_value());
    if (contextual) {
        badge_->setText(QString::fromStdString(annotation(contextual->intensity)));
        // The visible text is the annotation; assistive tools get a name built from the full
        // display name instead.
        AccessibleText::setName(badge_, QString("Rewrite intensity: %1")
                                            .arg(QString::fromUtf8(displayName(contextual->intensity).data())));
    }
    summary_->setText(QString::fromStdString(state.presetSummary()));
    transformWarning_->setVisible(state.showsTransformWarning());
    const auto entry = state.currentEntry();
    // Update and Delete act on the current entry, so they show only when the state reports one.
    updateButton_->setVisible(entry.has_value());
    deleteButton_->setVisible(entry.has_value());
    if (entry) updateButton_->setText(QString::fromStdString("Update “" + entry->name + "”…"));
}

void TranscriptRewritePresetControls::choose(int index) {
    if (applying_ || index < 0) return;
    const QString id = picker_->itemData(index).toString();
    // Section titles were added without data, so their id is empty and nothing is chosen.
    if (id.isEmpty()) return;
    if (auto changed = TranscriptRewritePresetControlsState(configuration_).choose(id.toStdString())) {
        configuration_ = *changed;
        refresh();
        // Called after the new value is stored and drawn, so a listener that calls
        // setConfiguration() in turn is not overwritten afterwards.
        if (onChange) onChange(configuration_);
    } else {
        // The user has already moved the picker, but the configuration stays as it was; redrawing
        // puts the picker back on the entry that holds.
        refresh();
    }
}

// Whether this adds a preset or updates one rests on editingPresetID_, left by openEditor(): none
// for a new preset, otherwise the id of the one being edited.
void TranscriptRewritePresetControls::savePreset(const std::string& name, const std::string& summary,
                                                 TranscriptRewriteIntensity intensity) {
    configuration_ = TranscriptRewritePresetControlsState(configuration_).savePreset(editingPresetID_, name, summary,
                                                                                     intensity);
    refresh();
    if (onChange) onChange(configuration_);
}

void TranscriptRewritePresetControls::deletePreset(const std::string& id) {
    configuration_ = TranscriptRewritePresetControlsState(configuration_).deletePreset(id);
    refresh();
    if (onChange) onChange(configuration_);
}

// The id is kept in a member because the save arrives through onSave after this call may have
// returned. None asks for the seed of a new preset.
void TranscriptRewritePresetControls::openEditor(std::optional<std::string> editingPresetID) {
    editingPresetID_ = std::move(editingPresetID);
    auto* editor =
        new TranscriptRewritePresetEditor(TranscriptRewritePresetControlsState(configuration_).editorSeed(editingPresetID_),
                                          this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the window beneath, so no second editor can be started from these controls and
    // replace editingPresetID_ while the first is open.
    editor->setWindowModality(Qt::WindowModal);
    editor->onSave = [this](std::string name, std::string summary, TranscriptRewriteIntensity intensity) {
        savePreset(name, summary, intensity);
    };
    ModalDialog::open(editor);
}

void TranscriptRewritePresetControls::confirmDelete() {
    const auto entry = TranscriptRewritePresetControlsState(configuration_).currentEntry();
    // Without a current entry there is nothing to delete, and the question could not name it.
    if (!entry) return;
    auto* box = DestructiveQuestion::make(
        {.question = "Delete this custom rewrite preset?",
         .detail = "The current prompt text will remain in the editor, but the saved preset will be removed.",
         .destroyLabel = QString::fromStdString("Delete “" + entry->name + "”")},
        this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The answer may come after this method has returned. The id is copied, so the preset named in
    // the question is the one removed even if the selection has changed meanwhile, and the weak
    // pointer drops the answer when the controls are gone.
    DestructiveQuestion::open(box, [this, self = QPointer<QWidget>(this), id = entry->id](bool destroy) {
        if (destroy && self) deletePreset(id);
    });
}

}  // namespace quorlane
