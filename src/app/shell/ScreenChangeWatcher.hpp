#pragma once

#include <QObject>

#include <functional>

class QScreen;

namespace quorlane {

// Calls back on the main thread whenever the screens change: one added or removed, a new
// primary, a new geometry, work area (a panel moved) or refresh rate. The coordinator answers
// with a fresh display snapshot for the window manager.
class ScreenChangeWatcher final : public QObject {
public:
    explicit ScreenChangeWatcher(std::function<void()> onChange, QObject* parent = nullptr);

private:
    void watch(QScreen* screen);

    std::function<void()> onChange_;
};

}  // namespace quorlane
