/*
 * Splits an index range over a fixed set of threads, the caller's among them. `parallelFor`
 * publishes the job and raises `generation_` under the mutex, the workers wake and run their
 * slices, and the last one to finish wakes the caller. The job fields are shared, so calls must
 * not overlap.
 */
#include "conformer/NemotronComputePool.hpp"

#include <sched.h>

#include <algorithm>

namespace quorlane {

unsigned NemotronComputePool::usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

NemotronComputePool::NemotronComputePool(unsigned threads) : threadCount_(std::max(1u, threads)) {
    for (unsigned i = 1; i < threadCount_; ++i) workers_.emplace_back([this, i] { run(i); });
}

NemotronComputePool::~NemotronComputePool() {
    {
        // Set under the mutex, so a worker that has tested the condition but not yet slept cannot
        // miss the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear();
}

void NemotronComputePool::slice(std::size_t index) {
    // Neighbouring slices share a bound, so nothing is skipped or done twice: 10 items on 4
    // threads give 0-2, 2-5, 5-7 and 7-10.
    const std::size_t begin = count_ * index / threadCount_;
    const std::size_t end = count_ * (index + 1) / threadCount_;
    if (begin < end) (*work_)(begin, end);
}

void NemotronComputePool::run(std::size_t index) {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        slice(index);
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) done_.notify_one();
    }
}

void NemotronComputePool::parallelFor(std::size_t count,
                                      const std::function<void(std::size_t begin, std::size_t end)>& work) {
    if (threadCount_ == 1 || count < 2) {
        if (count > 0) work(0, count);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Only the address is kept; it stays valid because this call waits for `pending_` to reach
        // 0.
        work_ = &work;
        count_ = count;
        pending_ = threadCount_ - 1;
        ++generation_;
    }
    wake_.notify_all();
    slice(0);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pending_ == 0; });
    work_ = nullptr;
}

}  // namespace quorlane
