/*
 * Each scheduled item becomes a one-shot asio timer on the shared pool, kept alive by its own
 * completion handler.
 */
#include "base/Scheduler.hpp"

#include <asio/steady_timer.hpp>

#include "base/ThreadPool.hpp"

namespace quorlane {

std::shared_ptr<Scheduler> Scheduler::system() {
    static const auto scheduler = std::make_shared<AsioScheduler>();
    return scheduler;
}

Cancellation AsioScheduler::schedule(std::chrono::nanoseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(ThreadPool::shared().executor(), delay);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Cancellation cancellation([flag, weak = std::weak_ptr(timer)] {
        flag->store(true);
        if (auto t = weak.lock()) asio::post(t->get_executor(), [t] { t->cancel(); });
    });
    timer->async_wait([timer, flag, work = std::move(work)](const std::error_code& ec) {
        // Cancelling may come after the timer has expired, when `ec` no longer reports it; the
        // flag still keeps `work` from running.
        if (!ec && !flag->load()) work();
    });
    return cancellation;
}

}  // namespace quorlane
