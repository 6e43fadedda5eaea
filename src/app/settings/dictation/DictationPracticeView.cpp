/*
 * Runs a dictation practice inside the settings window and reports whether text has reached its
 * editor. Whether a practice is active is kept in the settings model; refresh shows either the
 * practising or the idle half from that flag. Starting writes a new id to the model and keeps a
 * copy here, and finishing acts only while the two match. The button, a hide of the view and the
 * destructor all end a practice through finishPractice.
 */
#include "app/settings/dictation/DictationPracticeView.hpp"

#include <QHideEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/SettingsModel.hpp"
#include "app/settings/dictation/DictationSection.hpp"

namespace quorlane {

namespace {

// A permission with no entry in the map counts as not granted.
bool practiceGranted(const SettingsModel& settings, Permission permission) {
    const auto entry = settings.granted().find(permission);
    return entry != settings.granted().end() && entry->second;
}

}  // namespace

DictationPracticeView::DictationPracticeView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), practising_(new QWidget(this)), idle_(new QWidget(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(dictationCaptionLabel(
        QStringLiteral("Practice uses your real dictation hotkey, engine, microphone and insertion setting."), this));

    auto* practising = new QVBoxLayout(practising_);
    practising->setContentsMargins(0, 0, 0, 0);
    sentence_ = new QLabel(practising_);
    sentence_->setWordWrap(true);
    practising->addWidget(sentence_);
    editor_ = new QPlainTextEdit(practising_);
    editor_->setMinimumHeight(90);
    editor_->setAccessibleName(QStringLiteral("Dictation practice text"));
    practising->addWidget(editor_);
    arrival_ = dictationCaptionLabel({}, practising_);
    practising->addWidget(arrival_);
    finish_ = new QPushButton(QStringLiteral("Finish practice"), practising_);
    practising->addWidget(finish_, 0, Qt::AlignLeft);
    column->addWidget(practising_);

    auto* idle = new QVBoxLayout(idle_);
    idle->setContentsMargins(0, 0, 0, 0);
    start_ = new QPushButton(QStringLiteral("Start practice"), idle_);
    idle->addWidget(start_, 0, Qt::AlignLeft);
    hint_ = dictationCaptionLabel(QStringLiteral("Enable dictation and grant its permissions above to practice."), idle_);
    idle->addWidget(hint_);
    column->addWidget(idle_);

    connect(start_, &QPushButton::clicked, this, [this] { startPractice(); });
    connect(finish_, &QPushButton::clicked, this, [this] { finishPractice(); });
    // Refreshing on each text change is what switches the arrival caption as soon as the editor
    // holds a character. Any text counts, whether dictated, pasted or typed.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { refresh(); });
    observer_ = settings_.addObserver(whileAlive(lifetime_.owner(), [this] { refresh(); }));
    // Comes last because refresh uses the labels, the editor and the start button created above.
    refresh();
}

DictationPracticeView::~DictationPracticeView() {
    // The observer goes first, so that ending the practice below does not notify a view that is
    // being destroyed.
    settings_.removeObserver(observer_);
    finishPractice();
}

QString DictationPracticeView::hotkeySentence(const SettingsModel& settings) {
    return QStringLiteral("Use %1 to dictate a short sentence here.")
        .arg(QString::fromStdString(settings.config().speechToText.hotkey.displayText()));
}

bool DictationPracticeView::dictationReady(const SettingsModel& settings) {
    return settings.config().speechToText.enabled && practiceGranted(settings, Permission::microphone) &&
           practiceGranted(settings, Permission::accessibility);
}

void DictationPracticeView::refresh() {
    const bool active = settings_.practiceActive();
    practising_->setVisible(active);
    idle_->setVisible(!active);
    sentence_->setText(hotkeySentence(settings_));
    arrival_->setText(editor_->toPlainText().isEmpty()
                          ? QStringLiteral("Waiting for text. If automatic insertion fails, use Recover transcript "
                                           "from the menu. Copy-only mode requires a manual paste.")
                          : QStringLiteral("Text arrived in the practice field. Review its words and formatting."));
    start_->setEnabled(dictationReady(settings_));
    hint_->setVisible(!settings_.config().speechToText.enabled);
}

void DictationPracticeView::startPractice() {
    // Checked again here because this method is public and can be called without the button, which
    // refresh disables when dictation is not ready.
    if (!dictationReady(settings_)) return;
    const UUID id = UUID::random();
    // The id is stored in both places before the practice becomes active, so that anything
    // reacting to the activation already sees whose practice it is.
    settings_.practiceID = id;
    ownedPracticeID_ = id;
    // Text left from an earlier practice would otherwise be reported as having arrived.
    editor_->clear();
    settings_.setPracticeActive(true);
    refresh();
    // The dictated text is typed wherever the keyboard focus is: put it in the editor.
    editor_->setFocus(Qt::OtherFocusReason);
    if (QWidget* top = window()) top->activateWindow();
}

void DictationPracticeView::finishPractice() {
    if (!ownedPracticeID_) return;
    // If another practice has started since, the model holds a different id, and this view must
    // leave that one running.
    if (settings_.practiceID != ownedPracticeID_) return;
    if (!settings_.practiceActive()) return;
    const auto owner = ownedPracticeID_;
    // Ownership is dropped before the model is told, so a nested call, for example from a hide
    // during the notification, returns at the first check.
    ownedPracticeID_.reset();
    settings_.finishPractice(owner);
}

void DictationPracticeView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window keeps its practice; leaving the pane or closing the window ends it.
    if (!event->spontaneous()) finishPractice();
}

}  // namespace quorlane
