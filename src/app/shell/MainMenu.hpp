#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QKeyEvent;

namespace quorlane {

// The application's own commands for its windows and panels, with their keys. There is no menu
// bar on this desktop: the keys work in every window of the application (an event filter on the
// application), and text fields keep their own editing keys (undo, cut, copy, paste, select all).
class MainMenu final : public QObject {
public:
    struct Command {
        std::string title;
        std::string key;  // as QKeySequence writes it; empty for none
    };

    // `onAbout` opens the About panel, `onQuit` quits like the tray menu's Quit.
    MainMenu(std::string displayName, std::function<void()> onAbout, std::function<void()> onQuit);
    ~MainMenu() override;

    // Starts handling the keys in every window of the application.
    void install();

    // The commands in menu order (application menu, Edit, Window), for the record.
    const std::vector<Command>& commands() const { return commands_; }

    void showAbout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool handleKey(const QKeyEvent& key);

    std::vector<Command> commands_;
    std::function<void()> onAbout_;
    std::function<void()> onQuit_;
    bool installed_ = false;
};

}  // namespace quorlane
