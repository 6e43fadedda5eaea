/*
 * Puts an asio strand over the shared pool, so items run in order without a thread of their own.
 */
#include "base/SerialQueue.hpp"

#include <asio/strand.hpp>

#include <future>

#include "base/ThreadPool.hpp"

namespace quorlane {

struct SerialQueue::Impl {
    std::string label;
    asio::strand<asio::any_io_executor> strand;
};

SerialQueue::SerialQueue(std::string label)
    : impl_(std::make_shared<Impl>(Impl{std::move(label), asio::make_strand(ThreadPool::shared().executor())})) {}

SerialQueue::~SerialQueue() = default;

const std::string& SerialQueue::label() const { return impl_->label; }

void SerialQueue::post(std::function<void()> work) {
    // The work holds the strand state, so queued items survive the queue object.
    asio::post(impl_->strand, [impl = impl_, work = std::move(work)] { work(); });
}

void SerialQueue::sync(const std::function<void()>& work) {
    std::promise<void> done;
    // Capturing by reference works because the caller stays blocked in get() until the promise is
    // fulfilled.
    asio::post(impl_->strand, [&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            // Carries the exception to the waiting thread, where get() rethrows it; otherwise it
            // would escape into the pool.
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

bool SerialQueue::isCurrent() const { return impl_->strand.running_in_this_thread(); }

}  // namespace quorlane
