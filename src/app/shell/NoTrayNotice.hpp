#pragma once

#include <QWidget>

class QMenu;
class QPushButton;

namespace quorlane {

// The window that stands in for the tray icon while the desktop has no tray: it says how to add
// one and opens the tray menu from a button, so everything the menu offers stays reachable.
class NoTrayNotice final : public QWidget {
public:
    static constexpr const char* title = "Quorlane is running";

    explicit NoTrayNotice(QMenu* menu, QWidget* parent = nullptr);

    QPushButton* menuButton() const { return menuButton_; }

    // Shown and raised; given the focus when `takeFocus` (asked for by the person). Shown on its
    // own (the tray went away) it leaves the keyboard where the person is typing or dictating.
    void present(bool takeFocus = true);

private:
    // Lets the window take focus again once it is on screen (asked every 50 ms, `triesLeft` times).
    void acceptFocusOnceMapped(int triesLeft);

    QMenu* menu_;
    QPushButton* menuButton_ = nullptr;
};

}  // namespace quorlane
