/*
 * Collects typing into one commit: each edit marks the text dirty and restarts the idle timer, and
 * the timer or loss of focus calls commitNow().
 */
#include "app/rewrite/PromptTextEditor.hpp"

#include <QFontDatabase>
#include <QTimer>

#include "app/rewrite/TranscriptWorkbenchSection.hpp"

namespace quorlane {

PromptTextEditor::PromptTextEditor(QWidget* parent) : QPlainTextEdit(parent), idle_(new QTimer(this)) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    setFont(font);
    document()->setDocumentMargin(4);
    applyRewriteFrame(this);
    idle_->setSingleShot(true);
    idle_->setInterval(idleCommitMs);
    connect(idle_, &QTimer::timeout, this, &PromptTextEditor::commitNow);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (applying_) return;
        dirty_ = true;
        idle_->start();
    });
}

void PromptTextEditor::showValue(const std::string& value) {
    if (dirty_) return;
    const QString text = QString::fromStdString(value);
    // Setting equal text again would reset the cursor and the undo history.
    if (toPlainText() == text) return;
    // setPlainText() emits textChanged at once; the flag keeps a model value from counting as an
    // edit.
    applying_ = true;
    setPlainText(text);
    applying_ = false;
}

void PromptTextEditor::commitNow() {
    idle_->stop();
    if (!dirty_) return;
    // Cleared before the callback, so a showValue() made from inside it is not ignored.
    dirty_ = false;
    if (onCommit) onCommit(toPlainText().toStdString());
}

void PromptTextEditor::focusOutEvent(QFocusEvent* event) {
    commitNow();
    QPlainTextEdit::focusOutEvent(event);
}

}  // namespace quorlane
