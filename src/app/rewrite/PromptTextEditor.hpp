#pragma once

#include <QPlainTextEdit>

#include <functional>
#include <string>

class QTimer;

namespace quorlane {

// The monospaced editor of a prompt. An edit is committed when the user pauses or leaves the
// field, never on every keystroke, so a committed value never rewrites text under the cursor.
class PromptTextEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int idleCommitMs = 600;

    explicit PromptTextEditor(QWidget* parent = nullptr);

    std::function<void(std::string)> onCommit;

    // Shows a value from the model; ignored while the user has an uncommitted edit.
    void showValue(const std::string& value);
    void commitNow();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    QTimer* idle_;
    bool dirty_ = false;
    bool applying_ = false;
};

}  // namespace quorlane
