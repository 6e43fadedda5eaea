#include "base/ComputePool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/ThreadName.hpp"

namespace quorlane {

namespace {

std::pair<std::size_t, std::size_t> computePoolSlice(std::size_t count, std::size_t parts, std::size_t index) {
    const std::size_t base = count / parts;
    const std::size_t extra = count % parts;
    const std::size_t begin = index * base + std::min(index, extra);
    return {begin, begin + base + (index < extra ? 1 : 0)};
}

}  // namespace

unsigned ComputePool::usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

ComputePool::ComputePool(unsigned threads, std::string_view threadName)
    : threadCount_(std::max(1u, threads)), threadName_(threadName) {
    for (unsigned i = 1; i < threadCount_; ++i) workers_.emplace_back([this, i] { run(i); });
}

ComputePool::~ComputePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear();
}

void ComputePool::run(std::size_t index) {
    setCurrentThreadName(threadName_);
    std::size_t seen = 0;
    for (;;) {
        const std::function<void(std::size_t, std::size_t)>* work = nullptr;
        std::size_t count = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            work = work_;
            count = count_;
        }
        const auto [begin, end] = computePoolSlice(count, threadCount(), index);
        if (begin < end) (*work)(begin, end);
        {
            std::lock_guard lock(mutex_);
            if (--pending_ == 0) done_.notify_one();
        }
    }
}

void ComputePool::parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        work(0, count);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        work_ = &work;
        count_ = count;
        pending_ = workers_.size();
        ++generation_;
    }
    wake_.notify_all();
    const auto [begin, end] = computePoolSlice(count, threadCount(), 0);
    if (begin < end) work(begin, end);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    work_ = nullptr;
}

void ComputePool::forEachPiece(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    // One slot per thread at most: each slot runs on exactly one thread.
    const std::size_t slots = std::min<std::size_t>(threadCount_, count);
    parallelFor(slots, [&](std::size_t begin, std::size_t end) {
        for (std::size_t slot = begin; slot < end; ++slot)
            for (std::size_t piece = next.fetch_add(1, std::memory_order_relaxed); piece < count;
                 piece = next.fetch_add(1, std::memory_order_relaxed))
                work(piece, slot);
    });
}

}  // namespace quorlane
