#pragma once

#include <QWidget>

#include "app/settings/SettingsModel.hpp"

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace quorlane {

// The editor of one model prompt: title, "Reset to default" while the text differs from the
// default, a monospaced multi-line editor and a caption. Typing is committed when the editor
// loses focus or after a short pause, never on every keystroke, so the stored value (which
// validation may change) never rewrites the text under the cursor mid-word.
class SystemPromptEditor : public QWidget {
public:
    static constexpr int idleCommitMs = 700;

    SystemPromptEditor(const QString& title, SettingBinding<std::string> prompt, std::string defaultPrompt,
                       const QString& caption, QWidget* parent = nullptr);
    void refresh();
    // Writes what is typed when it differs from the stored prompt.
    void commit();

    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* resetLink() const { return reset_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateResetLink();

    SettingBinding<std::string> prompt_;
    std::string default_;
    QPlainTextEdit* editor_;
    QPushButton* reset_;
    QTimer* idle_;
    bool edited_ = false;  // typed text not yet committed
};

}  // namespace quorlane
