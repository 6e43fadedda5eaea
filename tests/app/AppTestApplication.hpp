#pragma once

#include <QApplication>

#include <cstdlib>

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

}  // namespace quorlane::test
