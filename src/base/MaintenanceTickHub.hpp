#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/Clock.hpp"
#include "base/SubscriptionLifecycle.hpp"

namespace quorlane {

// A runtime's handle on the shared maintenance clock: ticks reach the handler between start and stop.
class MaintenanceTicking {
public:
    virtual ~MaintenanceTicking() = default;
    // Answers whether ticks will now reach `handler`; false only when a stop overtook this start.
    // Starting again replaces the handler.
    virtual bool start(std::function<void(WallTime)> handler) = 0;
    virtual void stop() = 0;
};

// One slow repeating timer shared by every long-lived runtime that needs housekeeping (chiefly
// unloading idle models), in place of a timer per runtime. The timer runs only while at least one
// subscription is started; each tick calls every started handler, in start order, on the timer's
// thread. Handlers may start or stop subscriptions, their own included, from inside a tick.
class MaintenanceTickHub final : public std::enable_shared_from_this<MaintenanceTickHub> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using TickHandler = std::function<void(WallTime)>;
    using CancelTimer = std::function<void()>;
    // Starts a repeating timer that calls `tick` every `cadenceSeconds`, the first time one period
    // after the start; calling the answer stops it.
    using SchedulerFunction = std::function<CancelTimer(double cadenceSeconds, TickHandler tick)>;

    static constexpr double minimumCadence = 0.01;

    // A cadence below 0.01 s (or NaN) becomes 0.01 s. Without a scheduler the hub uses
    // dispatchScheduler, which dates ticks with `clock`.
    static std::shared_ptr<MaintenanceTickHub> create(double cadenceSeconds, SchedulerFunction scheduler = {},
                                                      std::shared_ptr<Clock> clock = Clock::system());

    MaintenanceTickHub(Passkey, double cadenceSeconds, SchedulerFunction scheduler, std::shared_ptr<Clock> clock);
    ~MaintenanceTickHub();
    MaintenanceTickHub(const MaintenanceTickHub&) = delete;
    MaintenanceTickHub& operator=(const MaintenanceTickHub&) = delete;

    double cadence() const { return cadence_; }

    // A fresh, idle subscription. It keeps the hub alive; creating it registers nothing.
    std::shared_ptr<MaintenanceTicking> subscription();

    // The production timer: an Asio timer on the shared pool whose ticks run one at a time on the
    // serial queue "com.kezo.quorlane.maintenance". The cancel function may be called any number of
    // times; dropping every copy of it cancels too.
    static CancelTimer dispatchScheduler(double cadenceSeconds, TickHandler tick,
                                         std::shared_ptr<Clock> clock = Clock::system());
    // The timer period for a cadence: milliseconds truncated toward zero, at least 10.
    static std::int64_t intervalMilliseconds(double cadenceSeconds);

private:
    class Subscription;
    struct Subscriber {
        std::uint64_t id;
        TickHandler handler;
    };

    bool registerSubscriber(std::uint64_t id, TickHandler handler);
    void unregisterSubscriber(std::uint64_t id);
    void dispatch(WallTime date);

    const double cadence_;
    const SchedulerFunction scheduler_;
    // Its lock guards subscribers_.
    SharedSourceLifecycle lifecycle_;
    std::vector<Subscriber> subscribers_;
    // Set while the timer runs; touched only while the timer starts or stops, one at a time.
    CancelTimer cancelTimer_;
};

}  // namespace quorlane
