/*
 * Funnels the screen signals of the Qt application into one callback. The constructor watches the
 * screens already there, and the screenAdded handler watches later ones before it calls back. One
 * change may emit several signals, so the callback can run several times for it.
 */
#include "app/shell/ScreenChangeWatcher.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <utility>

namespace quorlane {

ScreenChangeWatcher::ScreenChangeWatcher(std::function<void()> onChange, QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a QGuiApplication nothing is connected and the callback never runs.
    if (!application) return;
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        onChange_();
    });
    connect(application, &QGuiApplication::screenRemoved, this, [this](QScreen*) { onChange_(); });
    connect(application, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { onChange_(); });
}

void ScreenChangeWatcher::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { onChange_(); });
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { onChange_(); });
    connect(screen, &QScreen::refreshRateChanged, this, [this] { onChange_(); });
}

}  // namespace quorlane
