#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/core/RetiredWindows.hpp"

namespace quorlane {

class WindowDestructionWatching;

// The one window an owner (a panel object that outlives its windows) shows at a time, ended on
// every way it can go: a close (the title bar's button, Alt+F4, Escape or Ctrl+W) asks the owner,
// and another client destroying its native window tells the owner it is gone. The owner then
// lets it go with release(), which keeps the widget until no loop of its own runs.
//
// Main thread only.
class OwnedWindow final : public QObject {
public:
    enum class Keys {
        navigation,  // worked from the keyboard as a dialog is (KeyboardNavigation)
        own,         // the window handles its keys itself
    };
    enum class End { closed, lost };

    // `destruction`: tells when another client destroys the shown window; none watches nothing.
    explicit OwnedWindow(std::shared_ptr<WindowDestructionWatching> destruction, QObject* parent = nullptr);
    // The shown window goes with the owner.
    ~OwnedWindow() override;
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;

    // Takes `window` as the shown one, releasing any before it; `ended` runs (at most once for
    // this window) when it is closed or lost while still the shown one; the owner most often
    // answers by releasing it.
    void adopt(QWidget* window, std::function<void(End)> ended, Keys keys = Keys::navigation);
    // Shows the window, raises it and gives it the focus.
    void present() const;
    // Lets the shown window go (hidden, deleted once no loop of its own runs); none does nothing.
    void release();

    QWidget* window() const { return window_; }
    // Whether `widget` is the window shown now: a callback of an older one finds it is not.
    bool shows(const QWidget* widget) const { return widget && widget == window_; }
    std::size_t retiredHeld() const { return retired_.held(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void end(QWidget* window, End how);

    std::shared_ptr<WindowDestructionWatching> destruction_;
    QPointer<QWidget> window_;
    std::function<void(End)> ended_;
    RetiredWindows retired_;
};

}  // namespace quorlane
