#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "base/Scheduler.hpp"

namespace quorlane {

// The one way to put a time limit on work: a race between the work, a timer and the caller's
// stop request, where the first outcome wins.
//
// The work runs on the shared pool as blocking work (ThreadPool::postBlocking) and gets a stop
// token of its own; the timer runs on the injected Scheduler (tests drive it with ManualClock).
// When the limit or the caller's stop comes first, the work's token is asked to stop and the call
// returns at once: the loser is never waited for. The work therefore must own what it uses
// (capture shared_ptrs, copies), since it may run on after the caller returned; its late result
// is dropped. A caller whose stop was already requested gets `stopped` without the work starting.
namespace Deadline {

// What won when the work did not.
enum class Miss { timedOut, stopped };

template <class T>
using Outcome = std::expected<T, Miss>;

namespace detail {
// The race without the value: `work` stores its result itself. Empty when the work came first;
// rethrows what the work threw when that came first.
[[nodiscard]] std::optional<Miss> race(std::chrono::nanoseconds limit, std::function<void(std::stop_token)> work,
                         std::stop_token stop, Scheduler& scheduler);
// The same against a limit kept elsewhere: `expiry`'s stop request is the limit running out.
[[nodiscard]] std::optional<Miss> race(std::stop_token expiry, std::function<void(std::stop_token)> work,
                                       std::stop_token stop);
}  // namespace detail

// Runs `work(token)` against a timer of `limit` on `scheduler` and the caller's `stop`, and
// answers the work's result, Miss::timedOut or Miss::stopped, whichever comes first. Blocks the
// calling thread until then (on a pool thread as a BlockingRegion, so the pool never starves).
// An exception the work throws reaches the caller when it comes first.
template <class Work, class T = std::invoke_result_t<std::decay_t<Work>&, std::stop_token>>
[[nodiscard]] Outcome<T> run(std::chrono::nanoseconds limit, Work&& work, std::stop_token stop, Scheduler& scheduler) {
    static_assert(!std::is_void_v<T>, "the work answers a value");
    // Shared with the work: written by it, read here only when it came first.
    auto slot = std::make_shared<std::optional<T>>();
    auto miss = detail::race(
        limit,
        [slot, work = std::forward<Work>(work)](std::stop_token token) mutable { slot->emplace(work(std::move(token))); },
        std::move(stop), scheduler);
    if (miss) return std::unexpected(*miss);
    return std::move(**slot);
}

// The same race against a limit that another keeps (one that pauses, say): the work loses with
// Miss::timedOut once `expiry` is requested, also when it already was.
template <class Work, class T = std::invoke_result_t<std::decay_t<Work>&, std::stop_token>>
[[nodiscard]] Outcome<T> run(std::stop_token expiry, Work&& work, std::stop_token stop) {
    static_assert(!std::is_void_v<T>, "the work answers a value");
    auto slot = std::make_shared<std::optional<T>>();
    auto miss = detail::race(
        std::move(expiry),
        [slot, work = std::forward<Work>(work)](std::stop_token token) mutable { slot->emplace(work(std::move(token))); },
        std::move(stop));
    if (miss) return std::unexpected(*miss);
    return std::move(**slot);
}

}  // namespace Deadline

}  // namespace quorlane
