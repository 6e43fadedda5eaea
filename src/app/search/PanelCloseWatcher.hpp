#pragma once

#include <QEvent>
#include <QObject>

#include <functional>
#include <utility>

namespace quorlane {

// Turns a panel's close (its title bar's close button) into the panel's own answer, such as
// Cancel; the close itself is swallowed, so the panel closes on its answer's path alone.
class PanelCloseWatcher final : public QObject {
public:
    PanelCloseWatcher(QObject* parent, std::function<void()> onClose) : QObject(parent), onClose_(std::move(onClose)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && onClose_) {
            onClose_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClose_;
};

}  // namespace quorlane
