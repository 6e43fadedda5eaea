/*
 * Hands work to the thread of the Qt application object through one shared instance.
 */
#include "app/shell/QtMainThread.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace quorlane {

std::shared_ptr<QtMainThread> QtMainThread::shared() {
    static const auto instance = std::make_shared<QtMainThread>();
    return instance;
}

void QtMainThread::post(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    // Queued even when called on the main thread, so work never runs inside post itself.
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

bool QtMainThread::isCurrent() const {
    // With no application object, every thread gets false.
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

}  // namespace quorlane
