#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

#include "base/Clock.hpp"
#include "base/Scheduler.hpp"
#include "models/ModelLifecyclePolicy.hpp"

namespace quorlane {

template <class Resource, class Progress, class LoadError>
class SharedAsyncResourceOwner;

// A caller's handle on a shared resource. Releasing it, or dropping it unreleased, returns the
// borrow to the owner once; after the owner is gone it does nothing.
template <class Value>
class SharedResourceLease {
public:
    ~SharedResourceLease() { release(); }
    SharedResourceLease(const SharedResourceLease&) = delete;
    SharedResourceLease& operator=(const SharedResourceLease&) = delete;

    const Value& value() const { return value_; }

    void release() {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            action = std::exchange(releaseAction_, nullptr);
        }
        if (action) action();
    }

private:
    template <class Resource, class Progress, class LoadError>
    friend class SharedAsyncResourceOwner;

    SharedResourceLease(Value value, std::function<void()> releaseAction)
        : value_(std::move(value)), releaseAction_(std::move(releaseAction)) {}

    const Value value_;
    std::mutex mutex_;
    std::function<void()> releaseAction_;
};

// The caller's stop token ended its wait; the shared load itself goes on.
struct SharedResourceCancelled {
    bool operator==(const SharedResourceCancelled&) const = default;
};

template <class LoadError>
using SharedResourceAcquireError = std::variant<SharedResourceCancelled, LoadError>;

// Loads an expensive resource (typically a model) once, on first demand, for any number of
// concurrent callers; hands out counted leases; and lets a housekeeping pass drop the resource once
// nobody has used it for the policy's idle time.
//
// The loader runs on the shared pool, one load at a time; every caller that arrives during a load
// waits for that same load and sees the progress reported after it joined. A failed load reaches
// every waiter and leaves the owner empty, so the next acquire loads again. The loader must not
// throw; it reports failure through its answer. Resource must be copyable (a shared_ptr, as a rule).
template <class Resource, class Progress, class LoadError>
class SharedAsyncResourceOwner final
    : public std::enable_shared_from_this<SharedAsyncResourceOwner<Resource, Progress, LoadError>> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using Lease = SharedResourceLease<Resource>;
    using ProgressHandler = std::function<void(const Progress&)>;
    using Loader = std::function<std::expected<Resource, LoadError>(ProgressHandler report)>;
    using AcquireError = SharedResourceAcquireError<LoadError>;

    static std::shared_ptr<SharedAsyncResourceOwner> create(Loader loader,
                                                            std::shared_ptr<Clock> clock = Clock::system()) {
        return std::make_shared<SharedAsyncResourceOwner>(Passkey{}, std::move(loader), std::move(clock));
    }

    SharedAsyncResourceOwner(Passkey, Loader loader, std::shared_ptr<Clock> clock)
        : loader_(std::move(loader)), clock_(clock ? std::move(clock) : Clock::system()) {}
    SharedAsyncResourceOwner(const SharedAsyncResourceOwner&) = delete;
    SharedAsyncResourceOwner& operator=(const SharedAsyncResourceOwner&) = delete;

    // Blocks until the resource is loaded (starting the load if none runs). Call it off the main
    // thread. A stop request ends the wait at once with SharedResourceCancelled and no lease; the
    // load goes on and its resource is kept for later callers. `onProgress` runs on the loader's
    // thread and is never called when the resource is already loaded.
    [[nodiscard]] std::expected<std::shared_ptr<Lease>, AcquireError> acquire(ProgressHandler onProgress = {},
                                                                std::stop_token stop = {}) {
        std::shared_ptr<Load> load;
        bool startsLoad = false;
        {
            std::lock_guard lock(mutex_);
            if (resource_) {
                if (stop.stop_requested()) return cancelled();
                return borrowLocked(*resource_);
            }
            if (!load_) {
                load_ = std::make_shared<Load>();
                startsLoad = true;
            }
            load = load_;
        }
        load->addObserver(std::move(onProgress));
        if (startsLoad) startLoad(load);

        std::unique_lock loadLock(load->mutex);
        if (!load->finished.wait(loadLock, stop, [&] { return load->outcome.has_value(); })) return cancelled();
        if (!load->outcome->has_value())
            return std::unexpected(AcquireError(std::in_place_index<1>, load->outcome->error()));
        Resource loaded = **load->outcome;
        loadLock.unlock();

        std::lock_guard lock(mutex_);
        if (stop.stop_requested()) return cancelled();
        // Evicted again in the meantime: the waiter still gets what was loaded for it.
        return borrowLocked(resource_ ? *resource_ : loaded);
    }

    bool isLoaded() const {
        std::lock_guard lock(mutex_);
        return resource_.has_value();
    }

    int activeBorrowCount() const {
        std::lock_guard lock(mutex_);
        return borrowers_;
    }

    // Drops the resource when no lease is out, no load runs, and it has been idle for at least
    // `policy.idleUnloadAfter` seconds at `now`. Answers whether it was dropped.
    bool evictIfIdle(const ModelLifecyclePolicy& policy, WallTime now) {
        std::optional<Resource> dropped;
        {
            std::lock_guard lock(mutex_);
            if (borrowers_ != 0 || load_ || !resource_ || !lastUsed_) return false;
            const double idleSeconds = std::chrono::duration<double>(now - *lastUsed_).count();
            if (!(policy.idleUnloadAfter <= idleSeconds)) return false;
            dropped = std::exchange(resource_, std::nullopt);
            lastUsed_.reset();
        }
        // The resource is released here, outside the lock (unless a lease still holds it).
        return true;
    }

private:
    // One load in flight and the callers waiting for it.
    struct Load {
        std::mutex mutex;
        std::condition_variable_any finished;
        std::vector<ProgressHandler> observers;
        std::optional<std::expected<Resource, LoadError>> outcome;

        void addObserver(ProgressHandler handler) {
            if (!handler) return;
            std::lock_guard lock(mutex);
            observers.push_back(std::move(handler));
        }

        void emit(const Progress& progress) {
            std::vector<ProgressHandler> handlers;
            {
                std::lock_guard lock(mutex);
                handlers = observers;
            }
            for (const auto& handler : handlers) handler(progress);
        }
    };

    static std::unexpected<AcquireError> cancelled() {
        return std::unexpected(AcquireError(std::in_place_index<0>));
    }

    void startLoad(const std::shared_ptr<Load>& load) {
        Scheduler::system()->schedule(
            std::chrono::nanoseconds::zero(), [weak = this->weak_from_this(), load, loader = loader_] {
                auto outcome = loader([load](const Progress& progress) { load->emit(progress); });
                // The owner takes the resource before any waiter wakes, so a caller that arrives
                // after a waiter resumed finds it loaded.
                if (auto owner = weak.lock()) owner->finishLoad(load, outcome);
                {
                    std::lock_guard lock(load->mutex);
                    load->outcome = std::move(outcome);
                    load->observers.clear();
                }
                load->finished.notify_all();
            });
    }

    void finishLoad(const std::shared_ptr<Load>& load, const std::expected<Resource, LoadError>& outcome) {
        std::lock_guard lock(mutex_);
        if (load_ == load) load_.reset();
        if (outcome.has_value() && !resource_) resource_ = *outcome;
    }

    std::shared_ptr<Lease> borrowLocked(Resource value) {
        ++borrowers_;
        lastUsed_ = clock_->wallNow();
        return std::shared_ptr<Lease>(new Lease(std::move(value), [weak = this->weak_from_this()] {
            if (auto owner = weak.lock()) owner->releaseBorrow();
        }));
    }

    void releaseBorrow() {
        const auto now = clock_->wallNow();
        std::lock_guard lock(mutex_);
        borrowers_ = borrowers_ > 0 ? borrowers_ - 1 : 0;
        lastUsed_ = now;
    }

    const Loader loader_;
    const std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::optional<Resource> resource_;
    std::shared_ptr<Load> load_;
    int borrowers_ = 0;
    std::optional<WallTime> lastUsed_;
};

}  // namespace quorlane
