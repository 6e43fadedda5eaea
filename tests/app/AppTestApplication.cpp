/*
 * Supplies the tests' QApplication, reusing an existing one or building a static one. The
 * offscreen platform is chosen beforehand, because Qt reads QT_QPA_PLATFORM during construction.
 */
#include "AppTestApplication.hpp"

#include <QApplication>

#include <cstdlib>

namespace quorlane::test {

QApplication& qtApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "quorlane_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication application(argc, argv);
    return application;
}

}  // namespace quorlane::test
