/*
 * Tracks posted tasks by id in a shared State, which each queued task also holds. A task enters
 * `pending` when posted and leaves it after it has run and been released, which wakes a waiting
 * stop(). A thread-local stack records which groups the current thread is working for, so stop()
 * can leave out the caller's own tasks and nested blocking work can find its group.
 */
#include "base/TaskGroup.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/Log.hpp"
#include "base/ThreadPool.hpp"

namespace quorlane {

struct TaskGroup::State {
    std::string name;
    // Borrowed, not owned: the pool must outlive every post made through the group.
    ThreadPool* pool = nullptr;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::stop_source stop;
    // Ids rise in posting order, so walking `pending` lists tasks in that order.
    std::uint64_t nextID = 0;
    std::map<std::uint64_t, std::string> pending;  // posted and not returned, by id
};

namespace {

// The groups whose tasks the calling thread is running now (innermost last), so that a task that
// stops its own group does not wait for itself, and work a task hands on joins its group.
thread_local std::vector<std::shared_ptr<TaskGroup::State>> runningGroups;

// Keeps the stack balanced even when the task throws.
struct RunningIn {
    explicit RunningIn(std::shared_ptr<TaskGroup::State> state) { runningGroups.push_back(std::move(state)); }
    ~RunningIn() { runningGroups.pop_back(); }
    RunningIn(const RunningIn&) = delete;
    RunningIn& operator=(const RunningIn&) = delete;
};

std::size_t ownTasks(const TaskGroup::State* state) {
    return static_cast<std::size_t>(std::ranges::count_if(runningGroups, [state](const auto& s) { return s.get() == state; }));
}

}  // namespace

TaskGroup::TaskGroup(std::string name) : TaskGroup(std::move(name), ThreadPool::shared()) {}

TaskGroup::TaskGroup(std::string name, ThreadPool& pool) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->pool = &pool;
}

TaskGroup::~TaskGroup() {
    if (!stopRequested()) stop();
}

// Hands out a shared copy, so a caller keeps working on one State even if reopen() swaps in
// another meanwhile.
std::shared_ptr<TaskGroup::State> TaskGroup::current() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::stop_token TaskGroup::stopToken() const { return current()->stop.get_token(); }

bool TaskGroup::stopRequested() const { return current()->stop.stop_requested(); }

void TaskGroup::reopen() {
    std::lock_guard lock(mutex_);
    if (!state_->stop.stop_requested()) return;
    // A stop source cannot be reset, so a new State is needed; leftover tasks keep the old one and
    // report there.
    auto fresh = std::make_shared<State>();
    fresh->name = state_->name;
    fresh->pool = state_->pool;
    state_ = std::move(fresh);
}

namespace {

void enqueueInGroup(const std::shared_ptr<TaskGroup::State>& state, std::string_view taskName,
                    std::function<void(std::stop_token)> task, bool blocking) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state->mutex);
        // The check and the insertion share one lock, which stop() takes only after requesting
        // stop. A task is therefore either refused here or counted by that wait.
        if (state->stop.stop_requested()) {
            Log::category("base.tasks").debug("task group {}: {} posted after stop, not run", state->name, taskName);
            return;  // `task` is destroyed here, on the caller's thread
        }
        id = state->nextID++;
        state->pending.emplace(id, std::string(taskName));
    }
    auto run = [state, id, task = std::move(task)]() mutable {
        {
            RunningIn running(state);
            task(state->stop.get_token());
            // What the work holds is released before the group hears it returned.
            task = nullptr;
        }
        std::lock_guard lock(state->mutex);
        state->pending.erase(id);
        state->changed.notify_all();
    };
    if (blocking) state->pool->postBlocking(std::move(run), taskName);
    else state->pool->post(std::move(run));
}

}  // namespace

void TaskGroup::enqueue(std::string_view taskName, Task task, bool blocking) {
    enqueueInGroup(current(), taskName, std::move(task), blocking);
}

void TaskGroup::enqueueInCallersGroup(std::string_view taskName, Task task) {
    if (!runningGroups.empty()) return enqueueInGroup(runningGroups.back(), taskName, std::move(task), true);
    ThreadPool::shared().postBlocking(
        [task = std::move(task)]() mutable {
            // An empty stop token never reports a stop, since no group can ask for one here.
            task({});
            task = nullptr;  // what the work holds goes now, as in a group
        },
        taskName);
}

bool TaskGroup::stop(std::chrono::milliseconds limit) {
    const auto state = current();
    state->stop.request_stop();
    // With three tasks pending and one of them calling stop(), `own` is 1 and the wait ends when
    // one is left.
    const std::size_t own = ownTasks(state.get());
    std::unique_lock lock(state->mutex);
    if (state->changed.wait_for(lock, limit, [&] { return state->pending.size() <= own; })) return true;
    std::string names;
    for (const auto& [id, name] : state->pending) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    // The failed wait leaves pending.size() above `own` with the lock still held, so the
    // subtraction cannot wrap. The names may include the calling task itself.
    Log::category("base.tasks")
        .warn("task group {}: {} task(s) still running after {} ms: {}", state->name, state->pending.size() - own,
              limit.count(), names);
    return false;
}

std::vector<std::string> TaskGroup::pendingTasks() const {
    const auto state = current();
    std::lock_guard lock(state->mutex);
    std::vector<std::string> names;
    for (const auto& [id, name] : state->pending) names.push_back(name);
    return names;
}

std::size_t TaskGroup::pendingCount() const {
    const auto state = current();
    std::lock_guard lock(state->mutex);
    return state->pending.size();
}

}  // namespace quorlane
