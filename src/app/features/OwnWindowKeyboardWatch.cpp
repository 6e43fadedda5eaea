#include "app/features/OwnWindowKeyboardWatch.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <set>

namespace quorlane {

namespace {

// Counts the shown popups and modal windows; main thread only, but its counts are read anywhere.
class KeyboardHolderFilter final : public QObject {
public:
    KeyboardHolderFilter(std::shared_ptr<OwnWindowKeyboardWatch::State> state, std::shared_ptr<const Clock> clock,
                         QObject* parent)
        : QObject(parent), state_(std::move(state)), clock_(std::move(clock)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow()) return false;
        if (type == QEvent::Show) {
            if (widget->windowType() != Qt::Popup && !widget->isModal()) return false;
            if (!shown_.insert(widget).second) return false;
            // A window destroyed while shown may never send its Hide. Once a window: the tray
            // menu is shown again and again and would gather a connection each time.
            if (watched_.insert(widget).second)
                connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
                    watched_.erase(gone);
                    forget(gone);
                });
            state_->open.store(static_cast<int>(shown_.size()));
        } else {
            forget(widget);
        }
        return false;
    }

private:
    void forget(QObject* window) {
        if (shown_.erase(window) == 0) return;
        state_->closedAt.store(clock_->now().time_since_epoch().count());
        state_->open.store(static_cast<int>(shown_.size()));
    }

    std::shared_ptr<OwnWindowKeyboardWatch::State> state_;
    std::shared_ptr<const Clock> clock_;
    std::set<QObject*> shown_;
    std::set<QObject*> watched_;  // windows whose destruction is connected
};

}  // namespace

OwnWindowKeyboardWatch OwnWindowKeyboardWatch::install(std::shared_ptr<const Clock> clock) {
    auto state = std::make_shared<State>();
    if (auto* application = QCoreApplication::instance())
        application->installEventFilter(new KeyboardHolderFilter(state, std::move(clock), application));
    return OwnWindowKeyboardWatch(std::move(state));
}

bool OwnWindowKeyboardWatch::holdsKeyboard(MonotonicTime at) const {
    if (state_->open.load() > 0) return true;
    const MonotonicTime closed{MonotonicTime::duration(state_->closedAt.load())};
    return closed != MonotonicTime::min() && secondsBetween(closed, at) < closingGrace;
}

}  // namespace quorlane
