#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "app/core/QtMainThread.hpp"

namespace quorlane::test {

// The one QApplication of a test executable of the application layer, made on first use (or the
// one that already exists). Without a display it runs on Qt's offscreen platform.
inline QApplication& qtApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "quorlane_app_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing Qt down among the exit handlers crashes in its own clean-up.
    static auto* application = new QApplication(argc, argv);
    // Work posted to the main thread runs in this application's event loop, as it does under the shell.
    QtMainThread::shared()->attach();
    return *application;
}

// Runs the event loop, as the application's main loop runs, until `done` holds or `timeout`
// passed; whether it held. Deferred deletions run here, as they do between events of a running
// application (processEvents outside a loop runs none of them).
inline bool runLoopUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Runs `step` from inside a running event loop (one level up, as the application's code runs from
// its main loop) and returns once it returned.
inline void fromRunningLoop(const std::function<void()>& step) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        step();
        loop.quit();
    });
    loop.exec();
}

}  // namespace quorlane::test
