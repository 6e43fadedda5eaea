#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/ThreadName.hpp"

namespace quorlane {

// A call into a folder that may stop answering (a network home after a suspend, a FUSE daemon
// that hangs): it runs on a thread of its own that the caller may walk away from. The caller waits
// at most `limit` and goes on with "unknown" (none); the thread is never joined, and finishes (or
// stays in the kernel) on its own. The work therefore owns what it uses (copies, shared_ptrs) and
// takes no lock the caller, the interface thread or the quit may need. Not Deadline::run (which
// FolderLook uses): its work joins the calling task's group, whose stop waits for it, and its
// limit runs on a scheduler; a thread of its own owes neither anything.
namespace AbandonableCall {

template <class Work, class T = std::invoke_result_t<std::decay_t<Work>&>>
[[nodiscard]] std::optional<T> within(std::chrono::milliseconds limit, Work&& work, std::string threadName = "q.folder") {
    static_assert(!std::is_void_v<T>, "the work answers a value");
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<T> value;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::forward<Work>(work), name = std::move(threadName)]() mutable {
        setCurrentThreadName(name);
        T value = work();
        std::lock_guard lock(shared->mutex);
        shared->value.emplace(std::move(value));
        shared->ended.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->ended.wait_for(lock, limit, [&] { return shared->value.has_value(); });
    return shared->value;
}

}  // namespace AbandonableCall

}  // namespace quorlane
