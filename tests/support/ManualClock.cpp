/*
 * Derives three clocks from one elapsed time that only advance moves, and runs scheduled work from
 * a map ordered by due time. Suspending by ten minutes moves wallNow and sinceBoot but not now,
 * while jumpWall touches wallNow alone.
 */
#include "support/ManualClock.hpp"

namespace quorlane {

ManualClock::ManualClock(WallTime wallStart) : wallStart_(wallStart) {}

MonotonicTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return MonotonicTime(std::chrono::duration_cast<MonotonicTime::duration>(elapsed_ + std::chrono::hours(1)));
}

WallTime ManualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wallStart_ + std::chrono::duration_cast<WallTime::duration>(elapsed_ + wallOffset_ + suspended_);
}

std::chrono::nanoseconds ManualClock::sinceBoot() const {
    std::lock_guard lock(mutex_);
    return elapsed_ + suspended_ + std::chrono::hours(1);
}

Cancellation ManualClock::schedule(std::chrono::nanoseconds delay, std::function<void()> work) {
    Cancellation cancellation;
    std::lock_guard lock(mutex_);
    if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
    // The sequence number breaks ties, so tasks due at the same instant run in the order they were
    // scheduled.
    pending_.emplace(std::make_pair(elapsed_ + delay, sequence_++), Entry{std::move(work), cancellation});
    return cancellation;
}

void ManualClock::advance(std::chrono::nanoseconds delta) {
    std::unique_lock lock(mutex_);
    const auto target = elapsed_ + delta;
    while (!pending_.empty() && pending_.begin()->first.first <= target) {
        auto node = pending_.extract(pending_.begin());
        elapsed_ = std::max(elapsed_, node.key().first);
        // Work runs unlocked because it may call schedule or read the clock, which take the same
        // mutex. The entry has already left the map, so it can't run twice.
        lock.unlock();
        if (!node.mapped().cancellation.isCancelled()) node.mapped().work();
        lock.lock();
    }
    // Work may itself call advance: if a task pushes time to 25 s during an advance to 10 s, time
    // stays at 25 s.
    elapsed_ = std::max(elapsed_, target);
}

void ManualClock::jumpWall(std::chrono::nanoseconds delta) {
    std::lock_guard lock(mutex_);
    wallOffset_ += delta;
}

void ManualClock::suspend(std::chrono::nanoseconds delta) {
    std::lock_guard lock(mutex_);
    suspended_ += delta;
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    // Cancelled entries stay in the map until they fall due, so its size would count too many.
    for (const auto& [key, entry] : pending_)
        if (!entry.cancellation.isCancelled()) ++count;
    return count;
}

}  // namespace quorlane
