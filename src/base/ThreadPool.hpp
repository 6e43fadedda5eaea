#pragma once

// Heavy header (Asio): include it only in .cpp files.
#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorlane {

// The process-wide pool that serial queues, timers and blocking work run on.
// Threads are named "q.pool" (Linux keeps 15 bytes of a thread name).
//
// The pool cannot starve itself. A thread that blocks (in a BlockingRegion, or running work
// given to postBlocking) no longer counts: the pool starts a thread in its place, so the
// threads it was made with always stay free for short work (serial queues, timers). Work on the
// pool may therefore wait for other pooled work, and a hung engine call held by a deadline costs
// one thread, never the pool. A thread that leaves its region while more than that many are
// free ends after its current work.
class ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    static ThreadPool& shared();

    asio::any_io_executor executor();
    // Short work: it must not block for long.
    void post(std::function<void()> work);
    // Work that may block for long (an engine call, a network round trip, a wait for other
    // pooled work): it runs inside a BlockingRegion. `threadName` names the thread while it runs.
    void postBlocking(std::function<void()> work, std::string_view threadName = {});

    // Marks the calling thread as blocked while it lives, when the thread is one of a pool's;
    // does nothing on any other thread. Regions nest.
    class BlockingRegion {
    public:
        BlockingRegion();
        ~BlockingRegion();
        BlockingRegion(const BlockingRegion&) = delete;
        BlockingRegion& operator=(const BlockingRegion&) = delete;

    private:
        ThreadPool* pool_ = nullptr;
    };

    // The threads that run work now: the size the pool was made with plus one per blocked thread.
    std::size_t threadCount() const;

private:
    void startThread();  // with mutex_ held
    void threadMain();
    void enterBlocking();
    void leaveBlocking();

    asio::io_context context_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
    const unsigned size_;
    mutable std::mutex mutex_;
    std::vector<std::jthread> threads_;
    std::vector<std::thread::id> ended_;  // threads that left their loop, to be joined
    unsigned running_ = 0;                // threads that have not been told to end
    unsigned blocked_ = 0;                // of those, the ones inside a BlockingRegion
    bool stopping_ = false;
};

}  // namespace quorlane
