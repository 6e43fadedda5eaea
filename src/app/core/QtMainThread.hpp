#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "base/MainThread.hpp"

class QObject;

namespace quorlane {

// The main thread of the Qt application: posted work runs in the event loop, in posting order.
// Work is posted to a receiver that the application shell attaches on the main thread and
// detaches before the application object goes; a post from a pool thread takes the receiver
// under a lock, so it never reaches an object being destroyed. Work posted while no receiver is
// attached, or still queued at detach, is destroyed without running: whoever waits on it must
// hold a Request in the work, so that destroying the work gives the neutral answer. Work posted
// for an owner is destroyed the same way when its owner is gone by its turn.
class QtMainThread final : public MainThread {
public:
    static std::shared_ptr<QtMainThread> shared();

    QtMainThread();
    ~QtMainThread() override;

    // Main thread, with the QApplication in place.
    void attach();
    // Main thread. Work still queued is destroyed there without running (its requests decline).
    void detach();

    using MainThread::post;
    void post(std::function<void()> work) override;
    bool isCurrent() const override;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QObject> receiver_;
    std::thread::id mainThread_;
};

}  // namespace quorlane
