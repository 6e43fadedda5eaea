/*
 * Queues posted work in an asio context and runs it only when a thread calls drain or
 * drainWaiting.
 */
#include "support/TestMainThread.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <chrono>
#include <thread>

namespace quorlane {

struct TestMainThread::Impl {
    asio::io_context context;
    // Keeps run_one_for waiting for work that other threads post.
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
    // The thread that constructs the object counts as the main thread.
    std::thread::id owner = std::this_thread::get_id();
};

TestMainThread::TestMainThread() : impl_(std::make_unique<Impl>()) {}
TestMainThread::~TestMainThread() = default;

void TestMainThread::post(std::function<void()> work) { asio::post(impl_->context, std::move(work)); }

bool TestMainThread::isCurrent() const { return std::this_thread::get_id() == impl_->owner; }

std::size_t TestMainThread::drain() {
    // A stopped context would run nothing until it is restarted.
    impl_->context.restart();
    return impl_->context.poll();
}

std::size_t TestMainThread::drainWaiting(int timeoutMs) {
    impl_->context.restart();
    // Waits for one handler at most, then drain takes whatever else is ready: with three queued, 1
    // + 2 gives 3. On a time-out it adds 0.
    auto ran = impl_->context.run_one_for(std::chrono::milliseconds(timeoutMs));
    return ran + drain();
}

}  // namespace quorlane
