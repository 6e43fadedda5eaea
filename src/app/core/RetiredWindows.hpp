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
// posted from a nested loop in that loop: here the window's dialogs end as cancelled and the
// widget is deleted only once the event loop is back at the lowest level the window's events
// came from. What is still held goes with the holder, so the owner's state outlives its old widgets.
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
    };

    void sweep();
    void follow(bool on);

    std::vector<Held> held_;
    QMetaObject::Connection awake_;
    bool selfOwned_ = false;
};

}  // namespace quorlane
