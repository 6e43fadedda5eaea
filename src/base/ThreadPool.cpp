#include "base/ThreadPool.hpp"

#include <algorithm>

#include "base/ThreadName.hpp"

namespace quorlane {

ThreadPool::ThreadPool(unsigned threads) : guard_(asio::make_work_guard(context_)) {
    threads = std::max(threads, 1u);
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] {
            setCurrentThreadName("q.pool");
            context_.run();
        });
    }
}

ThreadPool::~ThreadPool() {
    guard_.reset();
    context_.stop();
    threads_.clear();
}

ThreadPool& ThreadPool::shared() {
    // Leaked on purpose: work may still be posted while static destructors run.
    static auto* pool = new ThreadPool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

asio::any_io_executor ThreadPool::executor() { return context_.get_executor(); }

void ThreadPool::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

}  // namespace quorlane
