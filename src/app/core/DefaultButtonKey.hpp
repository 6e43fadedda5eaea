#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QPushButton;
class QWidget;

namespace quorlane {

// Return and Enter press a panel's default button: Qt does that only inside a QDialog, and these
// panels are plain windows. The panel sees only the presses its controls leave alone, so a
// multi-line editor keeps Return for its new line. Another focused button answers Space.
class DefaultButtonKey final : public QObject {
public:
    // Watches `scope` and its window. `button` is pressed only while `active` (when given) allows.
    DefaultButtonKey(QWidget* scope, QPushButton* button, std::function<bool()> active = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QPushButton> button_;
    std::function<bool()> active_;
};

}  // namespace quorlane
