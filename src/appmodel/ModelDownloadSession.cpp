/*
 * Runs the preparation on a worker thread while the calling thread wakes on scheduled ticks to
 * watch for stalls. The worker's reports and byte counts measured on disk meet in one relay, which
 * merges them under its mutex and remembers when anything last moved and when the preparation's
 * own figures last moved. The monitor loop reads those times to decide when to measure the disk,
 * note silence or give up. Normal completion, a caller's stop and a stall each close the relay
 * before the run winds down, and the worker is joined before the outcome is chosen.
 */
#include "appmodel/ModelDownloadSession.hpp"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "models/ThrottledProgressReporter.hpp"

namespace quorlane::ModelDownloadSession {

namespace {

using Phase = ModelDownloadProgress::Phase;

constexpr double nearlyDoneFraction = 0.999;

// A phase change counts even when the figures drop. Within a phase one figure must grow: 100 to
// 150 bytes counts, and so does none to 0, but 150 to none does not.
bool hasAdvanced(const ModelDownloadProgress& from, const ModelDownloadProgress& to) {
    if (to.phase != from.phase) return true;
    const auto grew = [](const auto& a, const auto& b) { return b && (!a || *b > *a); };
    return grew(from.completedBytes, to.completedBytes) || grew(from.completedItems, to.completedItems) ||
           grew(from.fractionCompleted, to.fractionCompleted);
}

// Merges the reports of one run and hands each change to the one progress throttle
// (ThrottledProgressReporter) in the order it merged them, so what is shown never runs backwards,
// whichever thread reported; the throttle shows a report it kept back when its interval ends.
class ProgressRelay {
public:
    // The empty-owner shared pointers let the reporter use the caller's clock and scheduler
    // without owning them, so both must stay alive for the whole run.
    ProgressRelay(const Options& options, const Clock& clock, Scheduler& scheduler,
                  std::function<void(const ModelDownloadProgress&)> emit)
        : expectedBytes_(options.expectedDeltaBytes),
          baselineBytes_(options.baselineBytes),
          clock_(clock),
          // The run outlives every delivery: finish() waits for one under way and stops the timer.
          shown_(ModelDownloadProgressReporter{std::move(emit)}, std::shared_ptr<const Clock>(std::shared_ptr<void>(), &clock),
                 std::shared_ptr<Scheduler>(std::shared_ptr<void>(), &scheduler)),
          lastActivityAt_(clock.now()),
          lastPrimaryProgressAt_(lastActivityAt_),
          lastFilesystemBytes_(options.baselineBytes) {}

    void receive(const ModelDownloadProgress& progress, bool force, bool isFilesystemFallback) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            const auto now = clock_.now();
            const auto previous = latest_;
            const auto next = ModelDownloadProgress::mergedForDisplay(previous, progress, expectedBytes_);
            const bool changed = next != previous;
            // Movement from either source restarts the stall countdown; a merged report equal to
            // the last one does not, unless forced.
            if (changed || force) {
                lastActivityAt_ = now;
                notedSilence_ = 0;
            }
            // Disk measurements must not renew this time: the fallback would then pass for native
            // progress and switch itself off for a stale interval after each growth.
            if (!isFilesystemFallback && (force || next.phase != previous.phase || hasAdvanced(previous, next)))
                lastPrimaryProgressAt_ = now;
            latest_ = next;
            if (changed || force) shown_.enqueue(next);
        }
        // Flushed after the mutex is released, so merging and snapshots need not wait for a
        // delivery.
        shown_.flush();
    }

    void receiveFilesystemBytes(std::int64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            if (bytes <= lastFilesystemBytes_) return;
            lastFilesystemBytes_ = bytes;
        }
        // With a baseline of 1000 and 1500 bytes measured, 500 is reported as completed. The lock
        // is already released here because receive takes the same non-recursive mutex.
        const std::int64_t grown = bytes - baselineBytes_;
        receive(ModelDownloadProgress(Phase::downloading, ModelDownloadProgress::growthFraction(baselineBytes_, bytes, expectedBytes_),
                                      grown, expectedBytes_ >= 1 ? std::optional(expectedBytes_) : std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt),
                false, true);
    }

    // Shows the last report with "nothing has arrived for N s", once for each second; the note is
    // not kept: the next report that moves is shown without it.
    void noteSilence(long long seconds) {
        {
            std::lock_guard lock(mutex_);
            // Ticks at 12.3 s and 12.4 s both truncate to 12, so only the first is shown.
            if (finished_ || seconds == notedSilence_) return;
            notedSilence_ = seconds;
            auto shown = latest_;
            shown.detail = "nothing has arrived for " + std::to_string(seconds) + " s";
            shown_.enqueue(shown);
        }
        shown_.flush();
    }

    // No report is shown after this returns.
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        shown_.finish();
    }

    struct Snapshot {
        MonotonicTime lastActivityAt;
        MonotonicTime lastPrimaryProgressAt;
        Phase phase;
        std::optional<double> fraction;
    };
    Snapshot snapshot() const {
        std::lock_guard lock(mutex_);
        return {lastActivityAt_, lastPrimaryProgressAt_, latest_.phase, latest_.fractionCompleted};
    }

private:
    const std::int64_t expectedBytes_;
    const std::int64_t baselineBytes_;
    const Clock& clock_;
    const ThrottledProgressReporter shown_;

    mutable std::mutex mutex_;
    // Members are initialized in declaration order, and the second time is copied from the first,
    // so these two must keep their order.
    MonotonicTime lastActivityAt_;
    MonotonicTime lastPrimaryProgressAt_;
    ModelDownloadProgress latest_{Phase::resolving, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    bool finished_ = false;
    long long notedSilence_ = 0;
    std::int64_t lastFilesystemBytes_;
};

// What the monitor waits for: a tick or the end of the work. Shared with the scheduler's
// callbacks, which may fire after the run returned.
struct Wakeups {
    std::mutex mutex;
    std::condition_variable changed;
    bool ticked = false;
    bool workDone = false;

    // The flag is set under the mutex the monitor waits with, so a signal sent just before the
    // wait is not lost. workDone is never reset.
    void signal(bool tick) {
        {
            std::lock_guard lock(mutex);
            (tick ? ticked : workDone) = true;
        }
        changed.notify_all();
    }
};

}  // namespace

Outcome run(const Options& options, const DiskMeasure& measure, const Prepare& prepare,
            const std::function<void(const ModelDownloadProgress&)>& onProgress, std::stop_token stop, const Clock& clock,
            Scheduler& scheduler) {
    ProgressRelay relay(options, clock, scheduler, onProgress);
    relay.receive(ModelDownloadProgress(Phase::resolving, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt),
                  true, false);

    auto wakeups = std::make_shared<Wakeups>();
    std::stop_source workStop;
    bool succeeded = false;
    // Runs at once if the stop was requested before this point; the loop then ends on its first
    // pass. Declared after the objects it captures by reference, so it is unregistered before they
    // are destroyed.
    std::stop_callback callerStop(stop, [&] {
        relay.finish();
        workStop.request_stop();
        wakeups->signal(false);
    });
    std::jthread worker([&, wakeups] {
        const ModelDownloadProgressReporter reporter{
            [&relay](const ModelDownloadProgress& progress) { relay.receive(progress, false, false); }};
        // The token is workStop's, not the caller's, so a stall can end the preparation too. An
        // empty prepare counts as a failure.
        succeeded = prepare ? prepare(reporter, workStop.get_token()) : false;
        relay.finish();
        wakeups->signal(false);
    });

    bool stalled = false;
    while (true) {
        auto tick = scheduler.schedule(monitorTick, [wakeups] { wakeups->signal(true); });
        {
            std::unique_lock lock(wakeups->mutex);
            wakeups->changed.wait(lock, [&] { return wakeups->ticked || wakeups->workDone; });
            if (wakeups->workDone) {
                tick.cancel();
                break;
            }
            wakeups->ticked = false;
        }
        const auto seen = relay.snapshot();
        const auto now = clock.now();
        // A download at 0.9985 is still watched, one at 0.9995 is not. An unknown fraction is
        // watched.
        const bool needsWatching = seen.phase == Phase::resolving ||
                                   (seen.phase == Phase::downloading && (!seen.fraction || *seen.fraction < nearlyDoneFraction));
        if (!needsWatching) continue;
        if (now - seen.lastPrimaryProgressAt >= options.nativeProgressStaleInterval && options.diskKey && measure)
            relay.receiveFilesystemBytes(measure(*options.diskKey));
        // A second snapshot is needed because the measurement above may just have recorded
        // activity. A resolving phase can also time out, but without the silence note.
        const auto quiet = now - relay.snapshot().lastActivityAt;
        // The person sees a transfer that has gone quiet long before it is given up.
        if (seen.phase == Phase::downloading && quiet >= silenceNoticeAfter)
            relay.noteSilence(std::chrono::duration_cast<std::chrono::seconds>(quiet).count());
        if (quiet > options.stallTimeout) {
            stalled = true;
            // Closed before the stop request, so nothing the preparation reports while winding
            // down is shown.
            relay.finish();
            workStop.request_stop();
            break;
        }
    }
    worker.join();
    // The join makes reading succeeded free of a race. A caller's stop takes precedence, even if
    // the preparation had already succeeded or stalled.
    if (stop.stop_requested()) return Outcome::cancelled;
    if (stalled) return Outcome::stalled;
    return succeeded ? Outcome::succeeded : Outcome::failed;
}

}  // namespace quorlane::ModelDownloadSession
