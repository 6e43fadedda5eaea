/*
 * Builds the widgets that edit a shared rewrite configuration, as a full column, as that column in
 * a scroll area, and as a compact row. Edits go from a widget into the configuration model, and
 * the model's observers call `refresh`, which writes the model's state back into the widgets. The
 * column and the row each register an observer once their widgets exist and remove it in their
 * destructor, so the model must outlive them. The column also opens the template panel and keeps a
 * flag saying whether that panel is wanted, which lets it reopen after the column was hidden.
 */
#include "app/rewrite/TranscriptProcessingControlsView.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/rewrite/PromptTextEditor.hpp"
#include "app/rewrite/TranscriptProcessingEvaluatorPicker.hpp"
#include "app/rewrite/TranscriptPromptTemplateEditorPanel.hpp"
#include "app/rewrite/TranscriptRewritePresetControls.hpp"
#include "app/rewrite/TranscriptWorkbenchSection.hpp"
#include "rewrite/TranscriptProcessingConfigurationModel.hpp"

namespace quorlane {

namespace {

QLabel* semiboldCallout(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    return button;
}

}  // namespace

// Keeps a reference to the model, so the model has to live longer than this view. The widgets are
// built first and the observer is registered last, because `refresh` uses the widget pointers
// without checking them.
TranscriptProcessingControlsView::TranscriptProcessingControlsView(TranscriptProcessingConfigurationModel& model,
                                                                   std::string promptPersistenceMessage,
                                                                   std::shared_ptr<WindowDestructionWatching> destruction,
                                                                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      promptPersistenceMessage_(std::move(promptPersistenceMessage)),
      templateEditor_(new TranscriptPromptTemplateEditorPanel(std::move(destruction), this)) {
    setObjectName("rewriteControls");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* modelSection = new TranscriptWorkbenchSection("Model and preset", "slider.horizontal.3", this);
    auto* modelColumn = new QVBoxLayout;
    modelColumn->setContentsMargins(0, 2, 0, 2);
    modelColumn->setSpacing(14);
    auto* evaluator = new QVBoxLayout;
    evaluator->setSpacing(5);
    auto* pickerLabel = semiboldCallout("Rewrite model", modelSection);
    evaluator->addWidget(pickerLabel);
    picker_ = new TranscriptProcessingEvaluatorPicker(model_, "Rewrite model", modelSection);
    // A drop-down's name on this desktop is what it shows: its label reaches a screen reader as a relation.
    pickerLabel->setBuddy(picker_);
    evaluator->addWidget(picker_);
    // Starts with empty text; `refresh` fills it in and decides whether the row shows.
    readiness_ = rewriteWarning({}, "exclamationmark.triangle", modelSection);
    // The label is looked up by object name inside the widget that `rewriteWarning` builds.
    // `refresh` writes through this pointer unchecked, so that name and the one given there must
    // stay the same.
    readinessText_ = readiness_->findChild<QLabel*>("warningText");
    evaluator->addWidget(readiness_);
    onDeviceNote_ = rewriteCaption("Downloaded models only. Manage the catalog in Settings → Models.", modelSection);
    evaluator->addWidget(onDeviceNote_);
    remoteWarning_ = rewriteWarning("Remote processing sends this transcript to the configured provider.",
                                    "exclamationmark.shield", modelSection);
    evaluator->addWidget(remoteWarning_);
    modelColumn->addLayout(evaluator);
    modelColumn->addWidget(divider(modelSection));
    presets_ = new TranscriptRewritePresetControls(model_.configuration(),
                                                   TranscriptRewritePresetControls::Presentation::reviewColumn,
                                                   std::nullopt, 300, modelSection);
    // The changed configuration is stored before `report` is called, so the report is made with
    // the new values already in the model.
    presets_->onChange = [this](const TranscriptProcessingConfiguration& changed) {
        model_.assign(changed);
        model_.report();
    };
    modelColumn->addWidget(presets_);
    auto* modelContent = new QWidget(modelSection);
    modelContent->setLayout(modelColumn);
    modelSection->setContent(modelContent);
    column->addWidget(modelSection);

    auto* promptSection = new TranscriptWorkbenchSection("Rewrite instructions", "text.badge.checkmark", this);
    auto* promptContent = new QWidget(promptSection);
    auto* promptColumn = new QVBoxLayout(promptContent);
    promptColumn->setContentsMargins(0, 2, 0, 2);
    promptColumn->setSpacing(12);
    auto* systemPane = new QVBoxLayout;
    systemPane->setSpacing(8);
    auto* header = new QVBoxLayout;
    header->setSpacing(2);
    header->addWidget(semiboldCallout("System prompt", promptContent));
    header->addWidget(rewriteCaption(
        "Persistent instructions that define what may change. Quorlane adds the required JSON response schema.",
        promptContent));
    systemPane->addLayout(header);
    systemPrompt_ = new PromptTextEditor(promptContent);
    systemPrompt_->setObjectName("systemPromptEditor");
    systemPrompt_->setAccessibleName("System prompt");
    systemPrompt_->setFixedHeight(240);
    // Text reaches the model when the editor commits it; the other direction is `showValue` in
    // `refresh`.
    systemPrompt_->onCommit = [this](std::string text) {
        model_.set(&TranscriptProcessingConfiguration::systemPrompt, std::move(text));
    };
    systemPane->addWidget(systemPrompt_);
    promptColumn->addLayout(systemPane);
    promptColumn->addWidget(divider(promptContent));
    auto* templateRow = new QHBoxLayout;
    templateRow->setSpacing(12);
    auto* templateText = new QVBoxLayout;
    templateText->setSpacing(3);
    templateText->addWidget(semiboldCallout("Transcript prompt template", promptContent));
    templateText->addWidget(rewriteCaption("Advanced user-message template paired and saved with this prompt.",
                                           promptContent));
    templateRow->addLayout(templateText, 1);
    auto* editTemplate = smallButton("Edit template…", promptContent);
    editTemplate->setObjectName("editTemplateButton");
    connect(editTemplate, &QPushButton::clicked, this, &TranscriptProcessingControlsView::presentTranscriptTemplateEditor);
    templateRow->addWidget(editTemplate);
    promptColumn->addLayout(templateRow);
    // The constructor's parameter has been moved from by now, so the caption reads the member.
    promptColumn->addWidget(rewriteCaption(QString::fromStdString(promptPersistenceMessage_), promptContent));
    auto* restore = smallButton("Restore default prompts", promptContent);
    restore->setObjectName("restorePromptsButton");
    connect(restore, &QPushButton::clicked, this, [this] { model_.restoreDefaultPrompts(); });
    promptColumn->addWidget(restore, 0, Qt::AlignLeft);
    promptSection->setContent(promptContent);
    column->addWidget(promptSection);
    column->addStretch(1);

    // The callback is tied to `lifetime_`, and the returned id is kept for the destructor. The
    // direct `refresh` after it fills the widgets with the model's present state without waiting
    // for a change.
    observer_ = model_.observe(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    refresh();
}

// Closes the panel and unregisters while the members are still alive, since the panel was handed a
// callback into this view and the observer calls `refresh` on it.
TranscriptProcessingControlsView::~TranscriptProcessingControlsView() {
    templateEditor_->close();
    model_.removeObserver(observer_);
}

// Copies the model's state into the widgets. The readiness warning and the on-device note never
// show together: with the `mlx` backend and no message only the note shows, and with a message
// only the warning. The remote warning depends on the backend alone, so with `remoteAPI` it can
// stand beside a readiness message.
void TranscriptProcessingControlsView::refresh() {
    const auto& configuration = model_.configuration();
    const auto message = model_.evaluatorReadinessMessage();
    readiness_->setVisible(message.has_value());
    // Without a message the old text stays in the label, which does not matter because the row is
    // hidden.
    if (message) readinessText_->setText(QString::fromStdString(*message));
    onDeviceNote_->setVisible(!message && configuration.backend == TranscriptProcessingConfiguration::Backend::mlx);
    remoteWarning_->setVisible(configuration.backend == TranscriptProcessingConfiguration::Backend::remoteAPI);
    presets_->setConfiguration(configuration);
    systemPrompt_->showValue(configuration.systemPrompt);
}

// Reports changes only, so setting the same value twice calls the listener once. The flag is
// stored before the call, so a listener that reads `presentsTemplateEditor()` sees the new value.
void TranscriptProcessingControlsView::setPresents(bool value) {
    if (presentsTemplateEditor_ == value) return;
    presentsTemplateEditor_ = value;
    if (onPresentsTemplateEditorChanged) onPresentsTemplateEditorChanged(value);
}

// Serves both the button and the reopening in `showEvent`. In the second case the flag is already
// true, so `setPresents` returns early and the listener is not called again. The callback given to
// the panel clears the flag.
void TranscriptProcessingControlsView::presentTranscriptTemplateEditor() {
    setPresents(true);
    templateEditor_->present(model_, promptPersistenceMessage_,
                             whileAlive(lifetime_.owner(), [this] { setPresents(false); }));
}

void TranscriptProcessingControlsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming back on screen with the template panel wanted: present it again on the next turn.
    if (presentsTemplateEditor_ && !templateEditor_->isShown()) {
        // With `this` as context, the timer's call is dropped if the view is destroyed first. The
        // flag is tested again inside because it may have been cleared between the show event and
        // the next turn of the event loop.
        QTimer::singleShot(0, this, [this] {
            if (presentsTemplateEditor_) presentTranscriptTemplateEditor();
        });
    }
}

// The panel must not stay open without the controls it belongs to. Nothing here clears
// `presentsTemplateEditor_` directly, and `showEvent` relies on that flag to know that the panel
// is still wanted.
void TranscriptProcessingControlsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    templateEditor_->close();
}

// Wraps the controls in a holder widget that follows the width of the scroll area. The vertical
// bar is permanently on, so the column does not change width when its content grows past the
// viewport, and the right margin of 6 keeps the controls off that bar.
TranscriptProcessingControlsInspector::TranscriptProcessingControlsInspector(
    TranscriptProcessingConfigurationModel& model, std::string promptPersistenceMessage,
    std::shared_ptr<WindowDestructionWatching> destruction, QWidget* parent)
    : QScrollArea(parent) {
    setObjectName("controlsInspector");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* holder = new QWidget(this);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 6, 0);
    controls_ = new TranscriptProcessingControlsView(model, std::move(promptPersistenceMessage), std::move(destruction),
                                                     holder);
    layout->addWidget(controls_);
    setWidget(holder);
}

// Puts the review switch and the model picker in one row. Both work on the same model, so
// switching the review off reaches the picker through `refresh`.
TranscriptProcessingChooserControlsView::TranscriptProcessingChooserControlsView(
    TranscriptProcessingConfigurationModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    review_ = new QCheckBox("Review with evaluator model", this);
    // `toggled` also fires when code changes the box, so the value is compared with the model
    // first and an unchanged one is not written back.
    connect(review_, &QCheckBox::toggled, this, [this](bool on) {
        if (on != model_.configuration().enabled) model_.set(&TranscriptProcessingConfiguration::enabled, on);
    });
    row->addWidget(review_);
    picker_ = new TranscriptProcessingEvaluatorPicker(model_, "Evaluator model", this);
    // A screen reader names a drop-down by its label (by itself it reads the value).
    auto* label = new QLabel("Model:", this);
    label->setBuddy(picker_);
    row->addWidget(label);
    picker_->setMinimumWidth(120);
    picker_->setMaximumWidth(320);
    picker_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The picker and the empty stretch after it share the spare width equally, until the picker
    // reaches its maximum of 320.
    row->addWidget(picker_, 1);
    row->addStretch(1);
    observer_ = model_.observe(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    refresh();
}

TranscriptProcessingChooserControlsView::~TranscriptProcessingChooserControlsView() {
    model_.removeObserver(observer_);
}

// The blocker holds back the box's signals until the method returns, so showing the model's value
// does not count as a user's edit. The picker can be used only while the review is enabled.
void TranscriptProcessingChooserControlsView::refresh() {
    const QSignalBlocker blocker(review_);
    review_->setChecked(model_.configuration().enabled);
    picker_->setEnabled(model_.configuration().enabled);
}

}  // namespace quorlane
