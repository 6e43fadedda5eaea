#pragma once

#include <QObject>

class QWidget;

namespace quorlane {

// Scrolling a window over a drop-down or a number field must not change it: such a control takes
// the wheel only once it has focus, and an ignored wheel event goes on to the scroll area around
// it. Qt gives a control with wheel focus the focus before any filter sees a real wheel event, so
// each such control is also moved to click-and-tab focus when it is first polished. Guards the
// window it is made for and every window parented under it (its sheets and dialogs).
class WheelFocusGuard final : public QObject {
public:
    explicit WheelFocusGuard(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool guards(const QWidget* widget) const;

    QWidget* window_;
};

}  // namespace quorlane
