#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorlane {

class ThreadPool;

// The work one owner (a feature runtime, a download runner) has on the shared pool, counted so
// that the owner can end it: stop() requests stop on the group's token and waits until every task
// has returned, up to a time limit. Work still queued when the group stops runs and is waited for,
// its stop token already requested (a clean-up posted just before the stop is not lost). Work
// given to a stopped group never runs: it is destroyed at once, so what it holds (a Request)
// gives its neutral answer.
// A task that stays past the limit is named in the log and left to finish on its own; what it
// uses it holds through shared_ptrs, as any pool work does.
class TaskGroup {
public:
    static constexpr std::chrono::milliseconds defaultStopLimit{1500};

    explicit TaskGroup(std::string name);
    TaskGroup(std::string name, ThreadPool& pool);
    // Stops the group (with the default limit) when that has not happened yet.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Short work; `work` takes no argument or the group's std::stop_token.
    // `taskName` names it in the log when it outstays a stop.
    template <class Work>
    void post(Work&& work, std::string_view taskName = "short work") {
        enqueue(taskName, wrap(std::forward<Work>(work)), false);
    }
    // Work that may block for long; it runs as the pool's blocking work, its thread named
    // `taskName` while it runs.
    template <class Work>
    void postBlocking(Work&& work, std::string_view taskName = "blocking work") {
        enqueue(taskName, wrap(std::forward<Work>(work)), true);
    }

    // Blocking work that belongs to the task running on the calling thread: it joins that task's
    // group, so the group's stop asks it to stop and waits for it, as for the task itself. Called
    // on a thread that runs no group's task, it goes to the shared pool on its own.
    template <class Work>
    static void postBlockingInCallersGroup(Work&& work, std::string_view taskName = "blocking work") {
        enqueueInCallersGroup(taskName, wrap(std::forward<Work>(work)));
    }

    // Requested when the group stops.
    std::stop_token stopToken() const;
    bool stopRequested() const;

    // Requests stop and waits until every task of the group has returned or `limit` has passed;
    // true when all returned. A task of this group calling it does not wait for itself. Later
    // calls wait again for what is left.
    bool stop(std::chrono::milliseconds limit = defaultStopLimit);
    // Takes work again after a stop (an owner started anew), under a fresh stop token. Tasks left
    // over from before the stop are no longer counted.
    void reopen();

    // The names of the tasks that have been posted and have not returned yet.
    std::vector<std::string> pendingTasks() const;
    std::size_t pendingCount() const;

    struct State;

private:
    using Task = std::function<void(std::stop_token)>;

    template <class Work>
    static Task wrap(Work&& work) {
        if constexpr (std::is_invocable_v<Work&, std::stop_token>) {
            return Task(std::forward<Work>(work));
        } else {
            return [work = std::forward<Work>(work)](std::stop_token) mutable { work(); };
        }
    }
    void enqueue(std::string_view taskName, Task task, bool blocking);
    static void enqueueInCallersGroup(std::string_view taskName, Task task);
    std::shared_ptr<State> current() const;

    mutable std::mutex mutex_;  // state_
    std::shared_ptr<State> state_;
};

}  // namespace quorlane
