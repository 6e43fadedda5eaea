#include "base/ThreadPool.hpp"

#include <algorithm>
#include <system_error>

#include "base/ThreadName.hpp"

namespace quorlane {

namespace {

constexpr std::string_view poolThreadName = "q.pool";

// The pool a thread belongs to, how deep it is in blocking regions, and whether it ends after
// its current work.
struct PoolThread {
    ThreadPool* pool = nullptr;
    unsigned depth = 0;
    bool ending = false;
};
thread_local PoolThread currentThread;

}  // namespace

ThreadPool::ThreadPool(unsigned threads) : guard_(asio::make_work_guard(context_)), size_(std::max(threads, 1u)) {
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < size_; ++i) startThread();
}

ThreadPool::~ThreadPool() {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads = std::move(threads_);
    }
    guard_.reset();
    context_.stop();
    threads.clear();
}

ThreadPool& ThreadPool::shared() {
    // Leaked on purpose: work may still be posted while static destructors run.
    static auto* pool = new ThreadPool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

asio::any_io_executor ThreadPool::executor() { return context_.get_executor(); }

void ThreadPool::post(std::function<void()> work) { asio::post(context_, std::move(work)); }

void ThreadPool::postBlocking(std::function<void()> work, std::string_view threadName) {
    asio::post(context_, [work = std::move(work), name = std::string(threadName)]() mutable {
        BlockingRegion region;
        if (!name.empty()) setCurrentThreadName(name);
        work();
        // What the work holds is released here, inside the region.
        work = nullptr;
        if (!name.empty()) setCurrentThreadName(poolThreadName);
    });
}

std::size_t ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void ThreadPool::startThread() {
    if (stopping_) return;
    // Threads that ended are joined here (they have left their loop: the join is short).
    for (const auto id : ended_) {
        auto it = std::find_if(threads_.begin(), threads_.end(), [id](const std::jthread& t) { return t.get_id() == id; });
        if (it != threads_.end()) {
            it->join();
            threads_.erase(it);
        }
    }
    ended_.clear();
    threads_.emplace_back([this] { threadMain(); });
    ++running_;
}

void ThreadPool::threadMain() {
    setCurrentThreadName(poolThreadName);
    currentThread.pool = this;
    // One handler at a time, so that a thread told to end leaves after its current work.
    while (!currentThread.ending) {
        if (context_.run_one() == 0) return;  // the pool stops
    }
    std::lock_guard lock(mutex_);
    ended_.push_back(std::this_thread::get_id());
}

void ThreadPool::enterBlocking() {
    std::lock_guard lock(mutex_);
    if (currentThread.ending) {
        // Told to end after its current work, which blocks again: it counts again instead.
        currentThread.ending = false;
        ++running_;
    }
    ++blocked_;
    if (running_ - blocked_ >= size_) return;
    try {
        startThread();
    } catch (const std::system_error&) {
        // No thread to spare: the work goes on with the threads there are.
    }
}

void ThreadPool::leaveBlocking() {
    std::lock_guard lock(mutex_);
    --blocked_;
    if (running_ - blocked_ <= size_) return;
    --running_;
    currentThread.ending = true;
}

ThreadPool::BlockingRegion::BlockingRegion() {
    if (!currentThread.pool || currentThread.depth++ > 0) return;
    pool_ = currentThread.pool;
    pool_->enterBlocking();
}

ThreadPool::BlockingRegion::~BlockingRegion() {
    if (!currentThread.pool) return;
    --currentThread.depth;
    if (pool_) pool_->leaveBlocking();
}

}  // namespace quorlane
