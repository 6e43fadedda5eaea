/*
 * Runs numbered pieces of work on a fixed set of threads plus the calling one. A call puts its job
 * on its own stack, opens the `joined_` gate, advances the generation to call the workers, and
 * then takes pieces beside them. Before returning it closes the gate and waits for the workers
 * inside to leave, so none can still hold the job. Both sides spin briefly before they sleep on a
 * condition variable.
 */
#include "base/ComputePool.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "base/ThreadName.hpp"

namespace quorlane {

namespace {

// The first `extra` slices are one longer: 10 items in 4 parts give 0-3, 3-6, 6-8 and 8-10.
// `parts` must not be zero.
std::pair<std::size_t, std::size_t> computePoolSlice(std::size_t count, std::size_t parts, std::size_t index) {
    const std::size_t base = count / parts;
    const std::size_t extra = count % parts;
    const std::size_t begin = index * base + std::min(index, extra);
    return {begin, begin + base + (index < extra ? 1 : 0)};
}

// Whether `done` turns true within a short spin (about 100 µs).
template <typename Done>
bool computePoolSpinUntil(const Done& done) {
    // A decoder step hands out a few dozen small tasks one after another, tens of microseconds
    // apart: a thread that checks for a while before sleeping catches the next one without the
    // kernel's wake-up on either side.
    constexpr auto limit = std::chrono::microseconds(100);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned round = 1;; ++round) {
        if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        // The clock is read once in 64 rounds to keep the loop cheap, and a last check catches a
        // change made just before the limit.
        if (round % 64 == 0 && std::chrono::steady_clock::now() - start > limit) return done();
    }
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
    // Slot 0 belongs to the caller, so workers start at 1 and a pool of one thread has none.
    for (unsigned i = 1; i < threadCount_; ++i) workers_.emplace_back([this, i] { run(i); });
}

ComputePool::~ComputePool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a worker cannot test the condition, miss this change and then
        // sleep through the notification.
        stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    // Joins the threads here, while the mutex and condition variables they use still exist; those
    // members would be destroyed before `workers_`.
    workers_.clear();
}

ComputePool::StopScope::StopScope(ComputePool& pool, std::stop_token stop)
    : pool_(pool), previous_(std::exchange(pool.stop_, std::move(stop))) {}

ComputePool::StopScope::~StopScope() { pool_.stop_ = std::move(previous_); }

void ComputePool::drain(Job& job, std::size_t slot) {
    // Each increment claims a distinct piece. The counter runs past `count`, as every thread that
    // finds nothing left has still added one.
    for (std::size_t piece = job.next.fetch_add(1, std::memory_order_relaxed); piece < job.count;
         piece = job.next.fetch_add(1, std::memory_order_relaxed)) {
        if (job.stop != nullptr && job.stop->stop_requested()) return;
        (*job.work)(piece, slot);
        if (job.finished != nullptr) job.finished->fetch_add(1, std::memory_order_relaxed);
    }
}

void ComputePool::run(std::size_t slot) {
    setCurrentThreadName(threadName_);
    std::size_t seen = 0;
    const auto called = [&] {
        return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
    };
    for (;;) {
        if (!computePoolSpinUntil(called)) {
            std::unique_lock lock(mutex_);
            // Counted under the mutex that also covers the generation change: either the caller
            // sees this sleeper and notifies, or the wait sees the new generation and returns at
            // once.
            ++sleepers_;
            wake_.wait(lock, called);
            --sleepers_;
        }
        if (stopping_.load(std::memory_order_acquire)) return;
        // Takes the latest value, so a worker that slept through several calls answers just the
        // current one.
        seen = generation_.load(std::memory_order_acquire);
        std::size_t state = joined_.load(std::memory_order_acquire);
        // Testing the gate and adding one must be a single step, or the caller could close the
        // gate in between and leave with its job.
        while ((state & closed) == 0 &&
               !joined_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        }
        if ((state & closed) != 0) continue;  // the caller finished without this thread
        drain(*job_, slot);
        // The old value closed | 1 means this was the last worker inside after the gate closed.
        if (joined_.fetch_sub(1, std::memory_order_acq_rel) == (closed | 1)) {
            std::lock_guard lock(mutex_);  // the caller may be about to wait
            done_.notify_one();
        }
    }
}

void ComputePool::forEachPiece(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    if (count == 0) return;
    Job job;
    job.work = &work;
    job.count = count;
    if (stop_.stop_possible()) job.stop = &stop_;
    job.finished = finished_;
    if (workers_.empty() || count == 1) {
        drain(job, 0);
        return;
    }
    job_ = &job;
    // Opens the gate after `job_` is set, since a late worker from an earlier generation may join
    // at once.
    joined_.store(0, std::memory_order_release);
    bool sleeping = false;
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
        sleeping = sleepers_ > 0;
    }
    if (sleeping) wake_.notify_all();
    drain(job, 0);
    // Out of pieces: no worker joins from now on; wait for those inside to finish theirs.
    const auto finished = [&] { return joined_.load(std::memory_order_acquire) == closed; };
    // An old value of 0 means no worker is inside, so there is nothing to wait for.
    if (joined_.fetch_or(closed, std::memory_order_acq_rel) != 0 && !computePoolSpinUntil(finished)) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, finished);
    }
    job_ = nullptr;
}

void ComputePool::parallelFor(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    // One slice per thread, run by whichever thread takes it.
    const std::size_t slices = std::min<std::size_t>(threadCount_, count);
    // Each piece is a slice number. With fewer items than threads there is one slice per item, so
    // no slice is empty.
    forEachPiece(slices, [&](std::size_t slice, std::size_t) {
        const auto [begin, end] = computePoolSlice(count, slices, slice);
        work(begin, end);
    });
}

}  // namespace quorlane
