/*
 * Edits one stored prompt through a binding, keeping typed text apart from the stored value until
 * it is committed. Typing sets a flag and restarts a single-shot timer; the timer or a loss of
 * focus then writes the text through the binding. Each commit or reset ends by reading the stored
 * value back into the editor, and that read-back is skipped while uncommitted typing exists.
 */
#include "app/settings/SystemPromptEditor.hpp"

#include <QEvent>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace quorlane {

SystemPromptEditor::SystemPromptEditor(const QString& title, SettingBinding<std::string> prompt,
                                       std::string defaultPrompt, const QString& caption, QWidget* parent)
    : QWidget(parent), prompt_(std::move(prompt)), default_(std::move(defaultPrompt)) {
    setObjectName(QStringLiteral("systemPromptEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(title, this);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::Medium);
    heading->setFont(headingFont);
    header->addWidget(heading);
    header->addStretch(1);
    reset_ = new QPushButton(QStringLiteral("Reset to default"), this);
    reset_->setFlat(true);
    reset_->setCursor(Qt::PointingHandCursor);
    reset_->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; text-decoration: underline; }"));
    header->addWidget(reset_);
    column->addLayout(header);

    editor_ = new QPlainTextEdit(this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(10);
    editor_->setFont(mono);
    editor_->setMinimumHeight(96);
    editor_->setAccessibleName(title);
    editor_->installEventFilter(this);
    column->addWidget(editor_);

    auto* note = new QLabel(caption, this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(note);

    idle_ = new QTimer(this);
    idle_->setSingleShot(true);
    idle_->setInterval(idleCommitMs);
    connect(idle_, &QTimer::timeout, this, &SystemPromptEditor::commit);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        // Only edits reach this handler, since refresh() blocks the signal around its own text
        // change. Each edit restarts the full pause, so with 700 ms a key at 0 and another at 500
        // commit at 1200.
        edited_ = true;
        idle_->start();
        updateResetLink();
    });
    connect(reset_, &QPushButton::clicked, this, [this] {
        // Pending typing is dropped first: with the flag still set, refresh() would return early
        // and the timer would later write the old text over the default.
        idle_->stop();
        edited_ = false;
        if (prompt_.set) prompt_.set(default_);
        refresh();
    });
    refresh();
}

bool SystemPromptEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && event->type() == QEvent::FocusOut) commit();
    return QWidget::eventFilter(watched, event);
}

void SystemPromptEditor::commit() {
    idle_->stop();
    if (!edited_) return;
    // Cleared before refresh() below, which would otherwise leave the typed text standing even
    // where the stored value came out different.
    edited_ = false;
    const std::string typed = editor_->toPlainText().toStdString();
    if (typed != prompt_.get() && prompt_.set) prompt_.set(typed);
    refresh();
}

void SystemPromptEditor::refresh() {
    if (edited_) return;  // the user's typing wins until it is committed
    const QString stored = QString::fromStdString(prompt_.get());
    if (editor_->toPlainText() != stored) {
        // Without the blocker, setPlainText would count as typing and schedule a commit.
        const QSignalBlocker quiet(editor_);
        const int cursor = editor_->textCursor().position();
        editor_->setPlainText(stored);
        QTextCursor restored = editor_->textCursor();
        // Replacing the text moves the cursor to the start; a position of 50 in a new text of 20
        // characters becomes 20.
        restored.setPosition(std::min(cursor, static_cast<int>(stored.size())));
        editor_->setTextCursor(restored);
    }
    updateResetLink();
}

void SystemPromptEditor::updateResetLink() { reset_->setVisible(editor_->toPlainText().toStdString() != default_); }

}  // namespace quorlane
