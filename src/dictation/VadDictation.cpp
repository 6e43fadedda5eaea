#include "dictation/VadDictation.hpp"

#include <chrono>
#include <thread>

#include "base/ThreadName.hpp"
#include "base/ThreadPool.hpp"
#include "dictation/DictationTakeFinish.hpp"
#include "dictation/TranscriptionExecution.hpp"
#include "dictation/TranscriptionTimeout.hpp"
#include "dictation/VADMonitor.hpp"

namespace quorlane {

std::optional<std::string> VadDictation::dictate(std::stop_token stop) const {
    if (!capture || !transcriber || !clock || !scheduler) return std::nullopt;
    auto monitor = std::make_shared<VADMonitor>(VoiceActivityDetector(config, clock->now()), clock);
    if (stop.stop_requested()) return std::nullopt;
    // An empty identifier stands for the default input, like none.
    const auto device = inputDeviceUID && !inputDeviceUID->empty() ? inputDeviceUID : std::nullopt;
    // The call blocks for the whole take (on the watchdog, the signal, pooled work): on a pool
    // thread it counts as blocked, so the pool keeps threads for what it waits for.
    ThreadPool::BlockingRegion blocking;
    if (!capture->start(device)) return std::nullopt;
    if (onCaptureStarted) onCaptureStarted();
    if (vadEnabled) capture->setLevelHandler([monitor](float rms) { monitor->feed(rms); });

    // The engine gets ready while the user talks; it is awaited on every path from here on.
    TranscriptionExecution::BackgroundPreparation preparation(transcriber, TranscriptionTimeoutProfile::singleEngine,
                                                              ModelDownloadProgressReporter::discarding(), stop,
                                                              scheduler);

    // Ends a take whose level readings stop arriving or are not analysed.
    // Held weakly: a cancelled timer may linger in its scheduler, which the monitor's clock can be.
    const Cancellation watchdog =
        scheduler->schedule(TranscriptionTimeout::detail::toDuration(config.maxClip + 2),
                            [weak = std::weak_ptr<VADMonitor>(monitor)] {
                                if (auto owner = weak.lock()) owner->stopExternally(false);
                            });
    std::jthread signalWaiter;
    if (externalStop) {
        signalWaiter = std::jthread([signal = externalStop, monitor](std::stop_token waiterStop) {
            setCurrentThreadName("q.stt.signal");
            if (const auto outcome = signal->wait(waiterStop))
                monitor->stopExternally(*outcome == VoiceStopSignal::Outcome::cancel);
        });
    }
    {
        std::stop_callback abandon(stop, [monitor] { monitor->stopExternally(true); });
        monitor->waitUntilStopped();
    }

    watchdog.cancel();
    if (signalWaiter.joinable()) {
        signalWaiter.request_stop();
        signalWaiter.join();
    }
    capture->setLevelHandler(nullptr);

    if (monitor->isCancelled()) {
        capture->cancel();
        preparation.ready();
        return std::nullopt;
    }
    return finishDictationTake(*capture, preparation, transcriber, stop, scheduler);
}

}  // namespace quorlane
