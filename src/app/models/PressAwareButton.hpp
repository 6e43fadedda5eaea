#pragma once

#include <QPushButton>

#include <cstdint>
#include <functional>

class QMouseEvent;

namespace quorlane {

// A push button that tells the time of each mouse press on it (the window system's stamp) and can
// refuse a press by that time. A row's Cancel takes the place of the Download that started it;
// the second press of a double click on Download would land on Cancel, and must not undo the first.
class PressAwareButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

    // Told the stamp, in milliseconds, of every mouse press the button takes.
    std::function<void(std::uint64_t stamp)> onMousePress;
    // A press whose stamp this refuses neither presses nor clicks the button.
    std::function<bool(std::uint64_t stamp)> acceptsPress;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool refused(QMouseEvent* event) const;
};

}  // namespace quorlane
