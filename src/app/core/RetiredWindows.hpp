#pragma once

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <vector>

class QWidget;

namespace quorlane {

// Holds top-level widgets their owner no longer uses (most often ones whose native window another
// client destroyed) until they can be deleted. A dialog of such a window may be running its own
// event loop with the window's code waiting under it on the stack, and Qt runs a deferred delete
// posted from a nested loop in that loop: here the window's dialogs end as cancelled, and only
// once the event loop is back at the lowest level the window's events came from (the main loop
// at the least) is the widget handed to Qt's deferred deletion. That deletion waits until control
// is back in the loop itself, so a processEvents call in the code that took the window (or in a
// handler under it) deletes nothing. What is still held goes with the holder, so the owner's state
// outlives its old widgets.
//
// Main thread only.
class RetiredWindows final : public QObject {
public:
    explicit RetiredWindows(QObject* parent = nullptr);
    ~RetiredWindows() override;

    // Takes `window` (null does nothing): its modal dialogs and menus end as cancelled, it hides
    // and it is deleted once no loop entered above its own runs.
    void take(QWidget* window);
    // The same for a window with no owner object to hold it: a holder of its own that goes with it.
    static void retire(QWidget* window);

    std::size_t held() const;

private:
    struct Held {
        QPointer<QWidget> window;
        int loopLevel;
        bool released = false;  // handed to deferred deletion
    };

    void sweep();
    void follow(bool on);

    std::vector<Held> held_;
    QMetaObject::Connection awake_;
    bool selfOwned_ = false;
};

}  // namespace quorlane
