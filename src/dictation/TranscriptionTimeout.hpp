#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include "base/Scheduler.hpp"
#include "dictation/CapturedAudio.hpp"
#include "dictation/SpeechEngineError.hpp"
#include "dictation/TranscriptionTimedOutError.hpp"
#include "dictation/TranscriptionTimeoutProfile.hpp"
#include "models/SpeechToTextBackend.hpp"

namespace quorlane {

// Time limits around every call into a speech engine, so a model that hangs while loading, an
// endpoint that never answers or a stalled decoder ends as a failure after a bounded time.
namespace TranscriptionTimeout {

// What ended a run other than its operation: the limit, or the caller's stop request.
using Interruption = std::variant<TranscriptionTimedOutError, SpeechEngineCancelled>;

// The limit for transcribing `audio`: grows with the clip's length from a base, stretched for a
// race and capped per engine.
double seconds(const CapturedAudio& audio, SpeechToTextBackend backend, TranscriptionTimeoutProfile profile);
// The limit for loading (or fetching) an engine's model.
double preparationSeconds(SpeechToTextBackend backend, TranscriptionTimeoutProfile profile);
// The limit a run really arms: at least a millisecond (also for a limit that is not a number)
// and no more than a billion seconds.
double effectiveLimit(double seconds);

namespace detail {
// Runs `work` on a thread of its own that nobody joins: a timed-out operation is never waited for.
void startDetached(std::function<void()> work);
std::chrono::nanoseconds toDuration(double seconds);

// Hands the first outcome offered to the one waiter; later offers are dropped.
template <class T>
class TimeoutGate {
public:
    using Outcome = std::expected<T, Interruption>;

    void resume(Outcome outcome) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            result_.emplace(std::move(outcome));
        }
        changed_.notify_all();
    }
    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            exception_ = std::move(error);
        }
        changed_.notify_all();
    }
    Outcome value() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_; });
        if (exception_) std::rethrow_exception(exception_);
        return std::move(*result_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::optional<Outcome> result_;
    std::exception_ptr exception_;
};
}  // namespace detail

// Runs `operation` on a thread of its own against a timer of effectiveLimit(seconds) and answers
// the first outcome: the operation's value, TranscriptionTimedOutError when the timer fires first,
// SpeechEngineCancelled when `stop` is requested first. The loser is told to stop (the operation
// through the token it is given) and never waited for, so this returns as soon as the first
// outcome is in. Whatever the operation uses must therefore be owned by the operation itself
// (shared_ptr captures), since it may outlive the call. An exception the operation throws reaches
// the caller when it comes first.
template <class T>
[[nodiscard]]
std::expected<T, Interruption> run(double seconds, std::function<T(std::stop_token)> operation, std::stop_token stop,
                                   const std::shared_ptr<Scheduler>& scheduler = Scheduler::system()) {
    using Gate = detail::TimeoutGate<T>;
    using Outcome = typename Gate::Outcome;
    const double limit = effectiveLimit(seconds);
    auto gate = std::make_shared<Gate>();
    std::stop_source operationStop;

    detail::startDetached([gate, operation = std::move(operation), token = operationStop.get_token()]() mutable {
        if (token.stop_requested()) {
            gate->resume(Outcome(std::unexpect, SpeechEngineCancelled{}));
            return;
        }
        try {
            gate->resume(Outcome(std::in_place, operation(token)));
        } catch (...) {
            gate->fail(std::current_exception());
        }
    });
    const Cancellation timer = scheduler->schedule(detail::toDuration(limit), [gate, operationStop, limit]() mutable {
        operationStop.request_stop();
        gate->resume(Outcome(std::unexpect, TranscriptionTimedOutError{limit}));
    });
    // Whatever comes first, the other side is told to stop and left to wind down on its own.
    struct Settle {
        const Cancellation& timer;
        std::stop_source& operationStop;
        ~Settle() {
            timer.cancel();
            operationStop.request_stop();
        }
    } settle{timer, operationStop};
    std::stop_callback onCancel(stop, [gate, operationStop]() mutable {
        operationStop.request_stop();
        gate->resume(Outcome(std::unexpect, SpeechEngineCancelled{}));
    });
    return gate->value();
}

}  // namespace TranscriptionTimeout

}  // namespace quorlane
