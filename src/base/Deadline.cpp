#include "base/Deadline.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

#include "base/TaskGroup.hpp"
#include "base/ThreadPool.hpp"

namespace quorlane::Deadline::detail {

namespace {

// Shared by the caller, the timer and the work; whoever decides first wins.
class Race {
public:
    enum class Winner { none, work, workThrew, timedOut, stopped };

    // Records the first decision; a later one is dropped. A loser work is asked to stop after
    // the decision is made, so whatever it answers then cannot change it.
    void decide(Winner winner, std::exception_ptr error = nullptr) {
        {
            std::lock_guard lock(mutex_);
            if (winner_ != Winner::none) return;
            winner_ = winner;
            error_ = std::move(error);
        }
        decided_.notify_all();
        if (winner == Winner::timedOut || winner == Winner::stopped) workStop_.request_stop();
    }

    Winner wait() {
        std::unique_lock lock(mutex_);
        decided_.wait(lock, [&] { return winner_ != Winner::none; });
        return winner_;
    }

    std::exception_ptr error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

    std::stop_token workToken() const { return workStop_.get_token(); }

private:
    std::mutex mutex_;
    std::condition_variable decided_;
    Winner winner_ = Winner::none;
    std::exception_ptr error_;
    std::stop_source workStop_;
};

// Ends the race when the work is dropped without running (its group had stopped).
struct UnrunWork {
    explicit UnrunWork(std::shared_ptr<Race> race) : race(std::move(race)) {}
    ~UnrunWork() {
        if (!ran) race->decide(Race::Winner::stopped);
    }
    UnrunWork(const UnrunWork&) = delete;
    UnrunWork& operator=(const UnrunWork&) = delete;
    std::shared_ptr<Race> race;
    bool ran = false;
};

// The work against a race whose limit the caller has armed; answers once the race is decided.
std::optional<Miss> runArmed(const std::shared_ptr<Race>& race, std::function<void(std::stop_token)> work,
                             std::stop_token stop) {
    using Winner = Race::Winner;
    // The work owns the race and its own captures, so it may run on after this call returned.
    // On the pool it is blocking work: the pool starts a thread in its place, so a work that
    // hangs (and ignores its token) holds one thread, never the pool. It joins the group of the
    // task that called (a runtime's), whose stop then ends the race and waits for the work; a
    // group already stopped drops it unrun, which ends the race too.
    auto guard = std::make_shared<UnrunWork>(race);
    TaskGroup::postBlockingInCallersGroup(
        [race, guard = std::move(guard), work = std::move(work)](std::stop_token groupStop) mutable {
            guard->ran = true;
            std::stop_callback onGroupStop(groupStop, [race] { race->decide(Winner::stopped); });
            const auto token = race->workToken();
            // Decided before it could start (the limit, or the caller's stop): it never starts.
            if (!token.stop_requested()) {
                try {
                    work(token);
                    race->decide(Winner::work);
                } catch (...) {
                    race->decide(Winner::workThrew, std::current_exception());
                }
            }
            // A late result and the work's captures are released here, on the pool.
            work = nullptr;
        },
        "q.deadline");

    Winner winner = Winner::none;
    {
        std::stop_callback onStop(stop, [race] { race->decide(Winner::stopped); });
        // The caller may itself be a pool thread (a serial queue, background work): while it
        // waits it counts as blocked, so the pool keeps threads free for the work and the timer.
        ThreadPool::BlockingRegion blocking;
        winner = race->wait();
    }

    switch (winner) {
        case Winner::work: return std::nullopt;
        case Winner::workThrew: std::rethrow_exception(race->error());
        case Winner::timedOut: return Miss::timedOut;
        case Winner::stopped: return Miss::stopped;
        case Winner::none: break;  // wait() answers only once decided
    }
    std::unreachable();
}

}  // namespace

std::optional<Miss> race(std::chrono::nanoseconds limit, std::function<void(std::stop_token)> work,
                         std::stop_token stop, Scheduler& scheduler) {
    if (stop.stop_requested()) return Miss::stopped;
    auto race = std::make_shared<Race>();
    // Held weakly: a cancelled timer may linger in its scheduler (ManualClock keeps it until due).
    const Cancellation timer = scheduler.schedule(limit, [weak = std::weak_ptr<Race>(race)] {
        if (auto shared = weak.lock()) shared->decide(Race::Winner::timedOut);
    });
    struct Disarm {
        const Cancellation& timer;
        ~Disarm() { timer.cancel(); }
    } disarm{timer};
    return runArmed(race, std::move(work), std::move(stop));
}

std::optional<Miss> race(std::stop_token expiry, std::function<void(std::stop_token)> work, std::stop_token stop) {
    if (stop.stop_requested()) return Miss::stopped;
    auto race = std::make_shared<Race>();
    // An expiry already requested decides the race here, before the work could start.
    const std::stop_callback onExpiry(std::move(expiry), [race] { race->decide(Race::Winner::timedOut); });
    return runArmed(race, std::move(work), std::move(stop));
}

}  // namespace quorlane::Deadline::detail
