#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>

#include "base/Cancellation.hpp"
#include "base/EitherStop.hpp"
#include "base/Scheduler.hpp"

namespace quorlane {

// How long a download may wait for the first byte of its file, counted from its first request to
// the Hub (the listing, the file's headers and its redirects included): a Hub or proxy that keeps
// the connection open and says nothing is told apart from a slow transfer or a slow load. Once the
// time runs out, `token()` is stopped; `arrived()` ends the watch for good. A limit that is not a
// positive number watches nothing. Any thread.
class FirstByteWatch {
public:
    FirstByteWatch(std::chrono::duration<double> limit, const std::stop_token& outer,
                   const std::shared_ptr<Scheduler>& scheduler = Scheduler::system());
    ~FirstByteWatch();
    FirstByteWatch(const FirstByteWatch&) = delete;
    FirstByteWatch& operator=(const FirstByteWatch&) = delete;

    // Stopped by the outer stop or once the time ran out before the first byte.
    std::stop_token token() const { return either_.token(); }
    void arrived();
    // The time ran out before the first byte.
    bool missed() const { return state_->missed.stop_requested(); }
    double seconds() const { return limit_.count(); }

private:
    struct State {
        std::mutex mutex;
        bool arrived = false;
        std::stop_source missed;
    };

    const std::chrono::duration<double> limit_;
    const std::shared_ptr<State> state_ = std::make_shared<State>();
    const EitherStop either_;
    Cancellation timer_;
};

}  // namespace quorlane
