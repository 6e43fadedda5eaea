/*
 * Runs engine calls under a time limit and a stop request, and turns each way of ending into one
 * answer. Transcription passes early checks, then goes through `limited`, which computes the limit
 * from the clip and merges interruptions with engine errors. Preparation races the engine against
 * a timer that progress reports feed, and answers only true or false. BackgroundPreparation runs
 * that same preparation on the pool and hands its answer over through a promise and future.
 */
#include "dictation/TranscriptionExecution.hpp"

#include <future>
#include <stop_token>
#include <utility>

#include <fmt/format.h>

#include "base/Deadline.hpp"
#include "base/EitherStop.hpp"
#include "base/TaskGroup.hpp"
#include "base/ThreadPool.hpp"
#include "base/Log.hpp"
#include "dictation/PreparationTimeLimit.hpp"
#include "dictation/TranscriptionTimeout.hpp"

namespace quorlane::TranscriptionExecution {

namespace {

spdlog::logger& executionLog() { return Log::category("stt.runtime"); }

// Tells a time-out from the rest: an interruption that is not a time-out is reported as a
// cancellation, in the engine's own error type, so callers can test for it with isCancellation().
TranscriptionError fromInterruption(const TranscriptionTimeout::Interruption& interruption) {
    if (const auto* timedOut = std::get_if<TranscriptionTimedOutError>(&interruption)) return {*timedOut};
    return {SpeechEngineError(SpeechEngineCancelled{})};
}

TranscriptionError missingInput() {
    return {SpeechEngineError(SpeechEngineFailure{"TranscriptionExecution", -1, "no clip or no engine to transcribe with"})};
}

// Runs one engine call under the clip's limit and flattens the two layers of failure.
template <class T, class Call>
[[nodiscard]]
std::expected<T, TranscriptionError> limited(const std::shared_ptr<const CapturedAudio>& audio,
                                             const std::shared_ptr<Transcribing>& engine,
                                             TranscriptionTimeoutProfile profile, std::stop_token stop,
                                             const std::shared_ptr<Scheduler>& scheduler, Call call) {
    using EngineAnswer = std::expected<T, SpeechEngineError>;
    // Depends on the clip's length, the backend and the profile: 60 s of audio for whisper gives
    // 60 * 2.5 + 20 = 170 s, or 212.5 s under hyperRace.
    const double limit = TranscriptionTimeout::seconds(*audio, engine->backend(), profile);
    // The operation owns the engine and the clip: after a time-out it goes on without us.
    auto outcome = TranscriptionTimeout::run<EngineAnswer>(
        limit, [engine, audio, call](std::stop_token token) { return call(*engine, *audio, token); }, stop,
        scheduler);
    // The outer layer says whether the engine answered in time, the inner one whether its answer
    // is a failure. The outer must be checked first, since the inner exists only when an answer
    // came.
    if (!outcome) return std::unexpected(fromInterruption(outcome.error()));
    if (!*outcome) return std::unexpected(TranscriptionError{std::move(outcome->error())});
    return std::move(**outcome);
}

}  // namespace

bool prepare(std::shared_ptr<Transcribing> engine, TranscriptionTimeoutProfile profile,
             ModelDownloadProgressReporter onProgress, std::stop_token stop,
             const std::shared_ptr<Scheduler>& scheduler, std::optional<double> limitSeconds) {
    if (!engine) return false;
    // Read now because the engine pointer is moved into the task below, while the log line still
    // needs the backend.
    const SpeechToTextBackend backend = engine->backend();
    // The clock starts here, before the engine's work is launched; a given `limitSeconds` is used
    // as it stands, without the profile's factor.
    const auto limit = PreparationTimeLimit::start(
        limitSeconds.value_or(TranscriptionTimeout::preparationSeconds(backend, profile)), scheduler);
    // Sits between engine and caller: each progress report reaches the limit first, so it can
    // pause for a transfer, and then the caller's handler if there is one. The closure shares
    // ownership of the limit, because the engine may still report after this function has
    // returned.
    ModelDownloadProgressReporter watched(
        [limit, report = onProgress.handler](const ModelDownloadProgress& progress) {
            limit->observe(progress);
            if (report) report(progress);
        },
        onProgress.failureHandler);
    // The constructor takes only the two handlers, so this setting has to be carried over by hand;
    // otherwise the engine would not see the caller's choice.
    watched.mayDownload = onProgress.mayDownload;
    // The limit is its own timer, paused while bytes arrive: the race takes its expiry as the limit.
    auto outcome = Deadline::run(
        limit->expiry(),
        [engine = std::move(engine), watched = std::move(watched)](std::stop_token token) {
            return engine->prepare(watched, token);
        },
        stop);
    // Only a time-out is logged and reported as a failure here. A stop request just yields false,
    // and so does an engine that answers false in time.
    if (!outcome && outcome.error() == Deadline::Miss::timedOut) {
        executionLog().error("preparing {} passed its time limit of {:.1f} s", enumName(backend), limit->seconds());
        onProgress.reportFailure(fmt::format("loading the model took longer than {:.0f} s", limit->seconds()));
    }
    return outcome.value_or(false);
}

BackgroundPreparation::BackgroundPreparation(std::shared_ptr<Transcribing> engine, TranscriptionTimeoutProfile profile,
                                             ModelDownloadProgressReporter onProgress, std::stop_token stop,
                                             std::shared_ptr<Scheduler> scheduler) {
    // Shared between this constructor and the task. If the group drops the task without running
    // it, the promise is destroyed unfulfilled and the future reports that as an error, which
    // ready() turns into false.
    auto promise = std::make_shared<std::promise<bool>>();
    answer_ = promise->get_future();
    // Blocking work on the pool: it waits for prepare()'s deadline, whose work is pooled too; the
    // pool starts a thread for each blocked one, so that wait cannot starve what it waits for. It
    // joins the group of the caller's task, whose stop ends it as the caller's own stop does.
    TaskGroup::postBlockingInCallersGroup(
        [promise, engine = std::move(engine), profile, onProgress = std::move(onProgress), stop = std::move(stop),
         scheduler = std::move(scheduler)](std::stop_token ownerStop) {
            const EitherStop either(stop, ownerStop);
            try {
                promise->set_value(prepare(engine, profile, onProgress, either.token(), scheduler));
            } catch (...) {
                // Without this an exception would escape into the pool; stored in the promise, it
                // is rethrown from ready() to whoever asks.
                promise->set_exception(std::current_exception());
            }
        },
        "q.stt.prepare");
}

BackgroundPreparation::~BackgroundPreparation() {
    // The future is no longer valid once ready() has taken the answer, and waiting on it then
    // would be undefined. Otherwise wait() is used rather than get(), so a stored exception does
    // not escape from the destructor.
    if (!answer_.valid()) return;
    ThreadPool::BlockingRegion blocking;
    answer_.wait();
}

bool BackgroundPreparation::ready() {
    // The caller may be a pool thread: it counts as blocked while it waits.
    ThreadPool::BlockingRegion blocking;
    try {
        // Takes the answer out of the future, which leaves the destructor nothing to wait for.
        return answer_.get();
    } catch (const std::future_error&) {
        return false;  // never run: the owner's group had stopped
    }
}

std::expected<std::string, TranscriptionError> complete(std::shared_ptr<const CapturedAudio> audio,
                                                        std::shared_ptr<Transcribing> engine,
                                                        TranscriptionTimeoutProfile profile, std::stop_token stop,
                                                        const std::shared_ptr<Scheduler>& scheduler) {
    // The order of these checks matters: a stop wins even over missing input, and the null test
    // must come before the clip is dereferenced for the silence test.
    if (stop.stop_requested()) return std::unexpected(TranscriptionError{SpeechEngineError(SpeechEngineCancelled{})});
    if (!audio || !engine) return std::unexpected(missingInput());
    // Silence is a success with no text, not an error, and spends none of the time limit.
    if (audio->isDigitalSilence()) return std::string();
    return limited<std::string>(audio, engine, profile, stop, scheduler,
                                [](Transcribing& e, const CapturedAudio& a, std::stop_token token) {
                                    return e.transcribe(a, token);
                                });
}

std::expected<SpeechTranscriptResult, TranscriptionError> completeResult(std::shared_ptr<const CapturedAudio> audio,
                                                                         std::shared_ptr<Transcribing> engine,
                                                                         TranscriptionTimeoutProfile profile,
                                                                         std::stop_token stop,
                                                                         const std::shared_ptr<Scheduler>& scheduler) {
    if (stop.stop_requested()) return std::unexpected(TranscriptionError{SpeechEngineError(SpeechEngineCancelled{})});
    if (!audio || !engine) return std::unexpected(missingInput());
    // Needs the engine only for its backend, yet a null engine has already been refused above,
    // even for a silent clip.
    if (audio->isDigitalSilence())
        return SpeechTranscriptResult{std::string(), engine->backend(), audio->duration, std::nullopt, std::nullopt};
    return limited<SpeechTranscriptResult>(audio, engine, profile, stop, scheduler,
                                           [](Transcribing& e, const CapturedAudio& a, std::stop_token token) {
                                               return e.transcribeResult(a, token);
                                           });
}

}  // namespace quorlane::TranscriptionExecution
