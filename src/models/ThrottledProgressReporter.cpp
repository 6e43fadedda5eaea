/*
 * Sends download progress through a throttle into an outbox, which one thread at a time empties
 * into the downstream handler. A report first passes the throttle under the mutex; only after the
 * lock is released is a timer set for a held report and the outbox drained. A timer that fires
 * takes the same two steps for the held report. Scheduling, cancelling and the handler call happen
 * outside the lock, so code called there can re-enter. Finishing sets a flag that turns later
 * reports and timer firings into no-ops.
 */
#include "models/ThrottledProgressReporter.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace quorlane {

// Must be owned by a shared_ptr: the timer callback keeps just a weak pointer taken from it, so a
// waiting timer does not keep the state alive.
struct ThrottledProgressReporter::State : std::enable_shared_from_this<State> {
    State(std::function<void(const ModelDownloadProgress&)> deliver, std::shared_ptr<const Clock> clock,
          std::shared_ptr<Scheduler> scheduler, std::chrono::nanoseconds interval)
        : deliver(std::move(deliver)), clock(std::move(clock)), scheduler(std::move(scheduler)), throttle(interval) {}

    const std::function<void(const ModelDownloadProgress&)> deliver;
    const std::shared_ptr<const Clock> clock;
    const std::shared_ptr<Scheduler> scheduler;

    std::mutex mutex;
    std::condition_variable idle;
    ProgressThrottle throttle;
    std::deque<ModelDownloadProgress> outbox;  // let through, not yet delivered
    // Set when a delay is chosen, before the timer exists, so a report arriving in between does
    // not ask for a second timer.
    bool timerArmed = false;
    std::optional<std::chrono::nanoseconds> pendingArm;  // a timer to set once the caller's lock is released
    std::optional<Cancellation> timer;
    bool delivering = false;
    std::thread::id deliverer;
    bool finished = false;

    void receive(const ModelDownloadProgress& progress) {
        enqueue(progress);
        flush();
    }

    void enqueue(const ModelDownloadProgress& progress) {
        std::lock_guard lock(mutex);
        if (finished) return;
        const auto now = clock->now();
        if (throttle.admit(progress, now)) outbox.push_back(progress);
        else if (const auto delay = armingDelay(now)) pendingArm = *delay;
    }

    void flush() {
        std::optional<std::chrono::nanoseconds> arm;
        {
            std::lock_guard lock(mutex);
            // Taking the delay out under the lock means that of several threads flushing at once
            // just one sets the timer.
            arm = std::exchange(pendingArm, std::nullopt);
        }
        if (arm) armTimer(*arm);
        deliverPending();
    }

    void timerFired() {
        std::optional<std::chrono::nanoseconds> arm;
        {
            std::lock_guard lock(mutex);
            timerArmed = false;
            timer.reset();
            if (finished) return;
            const auto now = clock->now();
            // A report shown since took the held one's place and started its own interval.
            if (auto held = throttle.releaseHeld(now)) outbox.push_back(std::move(*held));
            else arm = armingDelay(now);
        }
        if (arm) armTimer(*arm);
        deliverPending();
    }

    // Under the lock: how long until the report held is due, when no timer waits for it yet.
    std::optional<std::chrono::nanoseconds> armingDelay(MonotonicTime now) {
        const auto due = throttle.heldDueAt();
        if (timerArmed || !due) return std::nullopt;
        timerArmed = true;
        // With the held report due at 500 ms, a call at 350 ms gives 150 ms, and a late call at
        // 520 ms gives zero rather than -20 ms.
        return std::max(std::chrono::nanoseconds::zero(), std::chrono::nanoseconds(*due - now));
    }

    void armTimer(std::chrono::nanoseconds delay) {
        auto armed = scheduler->schedule(delay, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->timerFired();
        });
        {
            std::lock_guard lock(mutex);
            // Between scheduling and this lock the timer may already have fired, or the progress
            // may have finished. The handle is then not stored but cancelled below.
            if (!finished && timerArmed) {
                timer = std::move(armed);
                return;
            }
        }
        armed.cancel();
    }

    // One thread delivers at a time, draining the outbox in order, so a report let through later
    // never overtakes an earlier one on its way downstream.
    void deliverPending() {
        std::unique_lock lock(mutex);
        // A thread that finds a delivery running can leave at once: the running loop looks at the
        // outbox again under the lock and picks up what was just added. This also covers a handler
        // that reports from inside its own call.
        if (delivering) return;
        delivering = true;
        deliverer = std::this_thread::get_id();
        while (!outbox.empty()) {
            auto next = std::move(outbox.front());
            outbox.pop_front();
            // The handler runs unlocked, so it may report or finish without deadlocking, and other
            // threads can keep enqueuing.
            lock.unlock();
            if (deliver) deliver(next);
            lock.lock();
        }
        // Cleared under the same hold of the lock that saw the outbox empty, so no report can slip
        // in between and be left without a deliverer.
        delivering = false;
        deliverer = {};
        lock.unlock();
        idle.notify_all();
    }

    void finish() {
        std::optional<Cancellation> pending;
        {
            std::unique_lock lock(mutex);
            // The flag and the emptied outbox come before the wait: a delivering thread then finds
            // nothing more to send after its current call, and the wait ends.
            finished = true;
            outbox.clear();
            throttle.dropHeld();
            pending = std::exchange(timer, std::nullopt);
            // A delivery under way on another thread would land after the final word.
            if (deliverer != std::this_thread::get_id()) idle.wait(lock, [this] { return !delivering; });
        }
        if (pending) pending->cancel();
    }
};

ThrottledProgressReporter::ThrottledProgressReporter(ModelDownloadProgressReporter downstream,
                                                     std::shared_ptr<const Clock> clock, std::shared_ptr<Scheduler> scheduler,
                                                     std::chrono::nanoseconds interval)
    : state_(std::make_shared<State>(std::move(downstream.handler), std::move(clock), std::move(scheduler), interval)) {
    reporter_ = ModelDownloadProgressReporter(
        [state = state_](const ModelDownloadProgress& progress) { state->receive(progress); },
        [state = state_, onFailure = std::move(downstream.failureHandler)](const std::string& reason) {
            // Finishing first drops what is queued and held, so the failure is the last thing
            // downstream hears.
            state->finish();
            if (onFailure) onFailure(reason);
        });
}

void ThrottledProgressReporter::finish() const { state_->finish(); }

void ThrottledProgressReporter::enqueue(const ModelDownloadProgress& progress) const { state_->enqueue(progress); }

void ThrottledProgressReporter::flush() const { state_->flush(); }

}  // namespace quorlane
