/*
 * Runs one repeating timer for a group of subscriptions. A Subscription's start and stop go
 * through its own lifecycle_ to the hub, which edits subscribers_ through a second lifecycle_ and
 * hands it the steps that start or stop the timer. By default that timer is a MaintenanceTimer:
 * its wait completes on the shared pool, hops to a serial queue, fires and arms itself again.
 * Ticks reach dispatch through a weak pointer, and dispatch calls a copy of the handlers.
 */
#include "base/MaintenanceTickHub.hpp"

#include <asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/Log.hpp"
#include "base/SerialQueue.hpp"
#include "base/ThreadPool.hpp"

namespace quorlane {

namespace {

std::atomic<std::uint64_t> nextSubscriptionId{1};

// About 31 years: keeps deadline arithmetic far from overflow whatever cadence a caller passes.
constexpr std::int64_t maximumIntervalMilliseconds = 1'000'000'000'000;

// One running repeating timer. The timer object is touched only on `queue`; the wait's completion
// hops there before ticking.
class MaintenanceTimer final : public std::enable_shared_from_this<MaintenanceTimer> {
public:
    MaintenanceTimer(std::chrono::milliseconds interval, MaintenanceTickHub::TickHandler tick,
                     std::shared_ptr<Clock> clock)
        : queue_("com.kezo.quorlane.maintenance"),
          timer_(ThreadPool::shared().executor()),
          interval_(interval),
          tick_(std::move(tick)),
          clock_(std::move(clock)) {}

    void start() {
        // The deadline is taken before the hop, so a busy queue does not push back the first tick.
        const auto firstDeadline = std::chrono::steady_clock::now() + interval_;
        queue_.post([self = shared_from_this(), firstDeadline] { self->arm(firstDeadline); });
    }

    void cancel() {
        if (cancelled_.exchange(true)) return;
        // The flag is already set, so an arm still waiting in the queue returns early; one that
        // got past its check has set its wait before this work runs, and the wait is then ended
        // here. Ending it also releases the reference its completion holds on this object.
        queue_.post([self = shared_from_this()] { self->timer_.cancel(); });
    }

private:
    void arm(std::chrono::steady_clock::time_point deadline) {
        if (cancelled_) return;
        timer_.expires_at(deadline);
        timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
            // A wait that had already expired when the timer was cancelled completes without an
            // error, so the flag is tested as well.
            if (error || self->cancelled_) return;
            self->queue_.post([self] { self->fire(); });
        });
    }

    void fire() {
        if (cancelled_) return;
        tick_(clock_->wallNow());
        // Keep the original phase; a tick delivered late does not bring a burst of catch-up ticks.
        auto next = timer_.expiry() + interval_;
        const auto now = std::chrono::steady_clock::now();
        // With a 100 ms interval, an expiry at 1000 and now at 1350, next is 1100; 250 / 100 + 1
        // gives 3 periods, so the next tick is due at 1400. The division needs a non-zero
        // interval, which intervalMilliseconds ensures with its floor of 10.
        if (next <= now) next += ((now - next) / interval_ + 1) * interval_;
        arm(next);
    }

    SerialQueue queue_;
    asio::steady_timer timer_;
    const std::chrono::milliseconds interval_;
    const MaintenanceTickHub::TickHandler tick_;
    const std::shared_ptr<Clock> clock_;
    std::atomic<bool> cancelled_{false};
};

// The object behind the cancel function of dispatchScheduler: cancels once, also when dropped.
class DispatchMaintenanceCancellation {
public:
    explicit DispatchMaintenanceCancellation(std::shared_ptr<MaintenanceTimer> timer) : timer_(std::move(timer)) {}
    ~DispatchMaintenanceCancellation() { cancel(); }
    DispatchMaintenanceCancellation(const DispatchMaintenanceCancellation&) = delete;
    DispatchMaintenanceCancellation& operator=(const DispatchMaintenanceCancellation&) = delete;

    void cancel() {
        std::shared_ptr<MaintenanceTimer> timer;
        {
            // The pointer is taken out under the lock and used outside it, so of several
            // concurrent calls just one finds a timer to cancel.
            std::lock_guard lock(mutex_);
            timer = std::exchange(timer_, nullptr);
        }
        if (timer) timer->cancel();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<MaintenanceTimer> timer_;
};

// NaN needs its own branch: comparisons with it are false, so std::max would return it unchanged.
double clampedCadence(double cadence) {
    return std::isnan(cadence) ? MaintenanceTickHub::minimumCadence
                               : std::max(cadence, MaintenanceTickHub::minimumCadence);
}

}  // namespace

class MaintenanceTickHub::Subscription final : public MaintenanceTicking {
public:
    explicit Subscription(std::shared_ptr<MaintenanceTickHub> hub)
        : hub_(std::move(hub)), id_(nextSubscriptionId.fetch_add(1)) {}
    ~Subscription() override { stop(); }

    bool start(TickHandler handler) override {
        return lifecycle_.start([&] { return hub_->registerSubscriber(id_, std::move(handler)); },
                                [&] { hub_->unregisterSubscriber(id_); });
    }

    void stop() override {
        lifecycle_.stop([&] { hub_->unregisterSubscriber(id_); });
    }

private:
    SubscriptionLifecycle lifecycle_;
    const std::shared_ptr<MaintenanceTickHub> hub_;
    const std::uint64_t id_;
};

std::shared_ptr<MaintenanceTickHub> MaintenanceTickHub::create(double cadenceSeconds, SchedulerFunction scheduler,
                                                               std::shared_ptr<Clock> clock) {
    return std::make_shared<MaintenanceTickHub>(Passkey{}, cadenceSeconds, std::move(scheduler), std::move(clock));
}

// An empty scheduler is replaced by one that calls dispatchScheduler, and a null clock by the
// system clock, so scheduler_ can be called without a test.
MaintenanceTickHub::MaintenanceTickHub(Passkey, double cadenceSeconds, SchedulerFunction scheduler,
                                       std::shared_ptr<Clock> clock)
    : cadence_(clampedCadence(cadenceSeconds)),
      scheduler_(scheduler ? std::move(scheduler)
                           : SchedulerFunction([clock = clock ? std::move(clock) : Clock::system()](
                                                   double cadence, TickHandler tick) {
                                 return dispatchScheduler(cadence, std::move(tick), clock);
                             })) {}

MaintenanceTickHub::~MaintenanceTickHub() {
    // cancelTimer_ is empty while no timer runs, and calling an empty std::function throws.
    if (cancelTimer_) cancelTimer_();
}

std::shared_ptr<MaintenanceTicking> MaintenanceTickHub::subscription() {
    return std::make_shared<Subscription>(shared_from_this());
}

std::int64_t MaintenanceTickHub::intervalMilliseconds(double cadenceSeconds) {
    const double milliseconds = std::trunc(cadenceSeconds * 1000.0);
    // Written as a negated comparison so that NaN also ends up at 10. For ordinary values, 0.0159
    // s gives 15.9 and truncates to 15 ms.
    if (!(milliseconds >= 10.0)) return 10;
    // Tested before the cast, because converting a double outside the range of int64 is undefined.
    if (milliseconds >= static_cast<double>(maximumIntervalMilliseconds)) return maximumIntervalMilliseconds;
    return static_cast<std::int64_t>(milliseconds);
}

MaintenanceTickHub::CancelTimer MaintenanceTickHub::dispatchScheduler(double cadenceSeconds, TickHandler tick,
                                                                      std::shared_ptr<Clock> clock) {
    auto timer = std::make_shared<MaintenanceTimer>(std::chrono::milliseconds(intervalMilliseconds(cadenceSeconds)),
                                                    std::move(tick), clock ? std::move(clock) : Clock::system());
    timer->start();
    // The cancellation cannot be copied but a std::function must be, so copies of the answer share
    // one object, whose destructor cancels when the last copy goes.
    auto cancellation = std::make_shared<DispatchMaintenanceCancellation>(std::move(timer));
    return [cancellation] { cancellation->cancel(); };
}

bool MaintenanceTickHub::registerSubscriber(std::uint64_t id, TickHandler handler) {
    const auto add = [&] {
        // An id already present gets its handler replaced in place and so keeps its turn in the
        // tick order.
        auto existing =
            std::find_if(subscribers_.begin(), subscribers_.end(), [&](const auto& s) { return s.id == id; });
        if (existing != subscribers_.end())
            existing->handler = std::move(handler);
        else
            subscribers_.push_back(Subscriber{id, std::move(handler)});
    };
    const auto startTimer = [&] {
        // The tick holds the hub weakly. With dispatchScheduler, a strong pointer would close a
        // ring from hub to cancel function to timer to tick and back, and the hub would stay alive
        // while the timer ran.
        auto cancel = scheduler_(cadence_, [weak = weak_from_this()](WallTime date) {
            if (auto hub = weak.lock()) hub->dispatch(date);
        });
        // A scheduler may answer with an empty function; the no-op stands in for it because
        // stopTimer calls cancelTimer_ untested.
        cancelTimer_ = cancel ? std::move(cancel) : CancelTimer([] {});
        // Logged before the start ends so that a stop that follows is logged after it.
        Log::app().info("shared maintenance clock started cadence={:.6f}s", cadence_);
        return true;
    };
    return lifecycle_.subscribe(add, startTimer, [] {});
}

void MaintenanceTickHub::unregisterSubscriber(std::uint64_t id) {
    const auto remove = [&] {
        std::erase_if(subscribers_, [&](const auto& s) { return s.id == id; });
        // Tells the lifecycle whether subscribers remain after the removal.
        return !subscribers_.empty();
    };
    const auto stopTimer = [&] {
        std::exchange(cancelTimer_, nullptr)();
        Log::app().info("shared maintenance clock stopped (no subscribers)");
    };
    lifecycle_.unsubscribe(remove, stopTimer);
}

void MaintenanceTickHub::dispatch(WallTime date) {
    // Handlers are copied under the lock and called after it is released, so they can start or
    // stop subscriptions without waiting on a lock their own thread holds. A handler removed
    // during a tick may therefore still be called once from the copy.
    const auto handlers = lifecycle_.withLock([&] {
        std::vector<TickHandler> copied;
        copied.reserve(subscribers_.size());
        for (const auto& subscriber : subscribers_) copied.push_back(subscriber.handler);
        return copied;
    });
    for (const auto& handler : handlers) handler(date);
}

}  // namespace quorlane
