#pragma once

// Heavy header (Asio): include it only in .cpp files.
#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorlane {

// The process-wide pool that serial queues, timers and blocking work run on.
// Threads are named "q.pool" (Linux keeps 15 bytes of a thread name).
class ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    static ThreadPool& shared();

    asio::any_io_executor executor();
    void post(std::function<void()> work);

private:
    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    std::vector<std::jthread> threads_;
};

}  // namespace quorlane
