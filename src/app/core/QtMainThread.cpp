#include "app/core/QtMainThread.hpp"

#include <QMetaObject>
#include <QObject>

namespace quorlane {

std::shared_ptr<QtMainThread> QtMainThread::shared() {
    static const auto instance = std::make_shared<QtMainThread>();
    return instance;
}

QtMainThread::QtMainThread() = default;

QtMainThread::~QtMainThread() = default;

void QtMainThread::attach() {
    std::lock_guard lock(mutex_);
    if (!receiver_) receiver_ = std::make_unique<QObject>();
    mainThread_ = std::this_thread::get_id();
}

void QtMainThread::detach() {
    std::unique_ptr<QObject> receiver;
    {
        std::lock_guard lock(mutex_);
        receiver = std::move(receiver_);
    }
    // Deleting the receiver drops its queued work; the work's captures may post again, so the
    // lock is not held here.
}

void QtMainThread::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!receiver_) return;
    QMetaObject::invokeMethod(receiver_.get(), std::move(work), Qt::QueuedConnection);
}

bool QtMainThread::isCurrent() const {
    std::lock_guard lock(mutex_);
    return receiver_ && std::this_thread::get_id() == mainThread_;
}

}  // namespace quorlane
