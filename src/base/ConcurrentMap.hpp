#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/Scheduler.hpp"

namespace quorlane {

// Applies `transform` to every input with at most `maxConcurrency` transforms running at once
// (0 or below counts as 1) and answers the results in input order. Blocks until all are done.
//
// The calling thread takes part: it and up to width - 1 helpers on the shared pool pull the next
// input in order until none is left. So the call always finishes, even when made from a pool thread
// while every other pool thread is busy; helpers that start late find nothing left and return. The
// transform must be safe to run concurrently with itself. Should it throw, the first exception is
// rethrown here once every started transform has finished.
template <class Input, class Transform>
auto concurrentMap(const std::vector<Input>& inputs, int maxConcurrency, Transform transform)
    -> std::vector<std::invoke_result_t<Transform&, const Input&>> {
    using Result = std::invoke_result_t<Transform&, const Input&>;
    static_assert(!std::is_void_v<Result>, "the transform must produce a value");

    const std::size_t count = inputs.size();
    if (count == 0) return {};
    const std::size_t width = std::min(count, static_cast<std::size_t>(std::max(maxConcurrency, 1)));

    // Outlives the call in helpers that start late; they touch nothing else then.
    struct Progress {
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable done;
        std::size_t remaining = 0;
        std::exception_ptr failure;
    };
    auto progress = std::make_shared<Progress>();
    progress->remaining = count;
    std::vector<std::optional<Result>> slots(count);

    // Inputs, slots and the transform are touched only for a claimed index, and the caller waits for
    // every claimed index to finish.
    auto drain = [progress, count, &inputs, &slots, &transform] {
        for (;;) {
            const std::size_t index = progress->next.fetch_add(1);
            if (index >= count) return;
            std::exception_ptr failure;
            try {
                slots[index].emplace(std::invoke(transform, inputs[index]));
            } catch (...) {
                failure = std::current_exception();
            }
            bool last = false;
            {
                std::lock_guard lock(progress->mutex);
                if (failure && !progress->failure) progress->failure = failure;
                last = --progress->remaining == 0;
            }
            if (last) progress->done.notify_all();
        }
    };

    const auto pool = Scheduler::system();
    for (std::size_t helper = 1; helper < width; ++helper) pool->schedule(std::chrono::nanoseconds::zero(), drain);
    drain();
    {
        std::unique_lock lock(progress->mutex);
        progress->done.wait(lock, [&] { return progress->remaining == 0; });
        if (progress->failure) std::rethrow_exception(progress->failure);
    }

    std::vector<Result> results;
    results.reserve(count);
    for (auto& slot : slots) results.push_back(std::move(*slot));
    return results;
}

}  // namespace quorlane
