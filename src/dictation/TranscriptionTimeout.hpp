#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>
#include <variant>

#include "base/Deadline.hpp"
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
// Seconds as the scheduler's duration (no clamping: give it a limit already in range).
std::chrono::nanoseconds toDuration(double seconds);
}  // namespace detail

// Runs `operation` under Deadline::run against a timer of effectiveLimit(seconds) and answers the
// first outcome: the operation's value, TranscriptionTimedOutError when the timer fires first,
// SpeechEngineCancelled when `stop` is requested first. The loser is told to stop (the operation
// through the token it is given) and never waited for, so this returns as soon as the first
// outcome is in. Whatever the operation uses must therefore be owned by the operation itself
// (shared_ptr captures), since it may outlive the call. An exception the operation throws reaches
// the caller when it comes first.
template <class T>
[[nodiscard]]
std::expected<T, Interruption> run(double seconds, std::function<T(std::stop_token)> operation, std::stop_token stop,
                                   const std::shared_ptr<Scheduler>& scheduler = Scheduler::system()) {
    const double limit = effectiveLimit(seconds);
    auto outcome = Deadline::run(detail::toDuration(limit), std::move(operation), std::move(stop), *scheduler);
    if (outcome) return std::move(*outcome);
    if (outcome.error() == Deadline::Miss::timedOut) return std::unexpected(TranscriptionTimedOutError{limit});
    return std::unexpected(SpeechEngineCancelled{});
}

}  // namespace TranscriptionTimeout

}  // namespace quorlane
