/*
 * Handles a few window-wide keys and lists the application's commands. After install(), each key
 * press bound for a widget goes through eventFilter to handleKey: true consumes it, false lets it
 * travel on to the widget, which is how text fields still get Ctrl+C.
 */
#include "app/shell/MainMenu.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

namespace quorlane {

MainMenu::MainMenu(std::string displayName, std::function<void()> onAbout, std::function<void()> onQuit)
    : onAbout_(std::move(onAbout)), onQuit_(std::move(onQuit)) {
    // handleKey does not read this table, so a key changed here must be changed there too.
    commands_ = {
        {"About " + displayName, ""},
        {"Quit " + displayName, "Ctrl+Q"},
        {"Undo", "Ctrl+Z"},
        {"Redo", "Ctrl+Shift+Z"},
        {"Cut", "Ctrl+X"},
        {"Copy", "Ctrl+C"},
        {"Paste", "Ctrl+V"},
        {"Select All", "Ctrl+A"},
        {"Minimize", "Ctrl+M"},
        {"Close", "Ctrl+W"},
    };
}

MainMenu::~MainMenu() {
    // qApp is null once the application object is gone, and no filter is left to remove.
    if (installed_ && qApp) qApp->removeEventFilter(this);
}

void MainMenu::install() {
    if (installed_ || !qApp) return;
    qApp->installEventFilter(this);
    installed_ = true;
}

void MainMenu::showAbout() {
    if (onAbout_) onAbout_();
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses that reach one of the application's own widgets.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    return handleKey(*static_cast<QKeyEvent*>(event));
}

bool MainMenu::handleKey(const QKeyEvent& key) {
    const QKeySequence pressed(key.keyCombination());
    // Tested before the active window is looked up, so it works with none active. Modifiers must
    // match exactly: Ctrl+Shift+Q passes on.
    if (pressed == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
        if (onQuit_) onQuit_();
        return true;
    }
    QWidget* window = QApplication::activeWindow();
    if (!window) return false;
    if (pressed == QKeySequence(Qt::CTRL | Qt::Key_M)) {
        window->showMinimized();
        return true;
    }
    if (pressed == QKeySequence(Qt::CTRL | Qt::Key_W)) {
        window->close();
        return true;
    }
    return false;
}

}  // namespace quorlane
