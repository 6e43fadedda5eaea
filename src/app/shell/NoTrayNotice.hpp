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

    // Shown, raised and given the focus.
    void present();

private:
    QMenu* menu_;
    QPushButton* menuButton_ = nullptr;
};

}  // namespace quorlane
