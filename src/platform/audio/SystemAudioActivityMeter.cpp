/*
 * Turns a stream of RMS readings into an answer to whether system output was audible a moment ago.
 * Applying a configuration that uses the meter queues a start on the worker, which builds the
 * stream through the factory and hands it over under the lock; readings then update timestamps
 * that the queries compare with the caller's time. Each start carries a generation, and
 * invalidating it makes late readings, errors and half-finished starts of that attempt fall away.
 * Streams are built and stopped on the worker without holding the lock.
 */
#include "platform/audio/SystemAudioActivityMeter.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Log.hpp"
#include "base/ThreadPool.hpp"

namespace quorlane {

// Shared ownership is required: starts and callbacks reach the meter through weak_from_this, and a
// start whose weak pointer is empty returns without doing anything.
std::shared_ptr<SystemAudioActivityMeter> SystemAudioActivityMeter::make(AudioActivityStreamFactory makeStream,
                                                                         std::shared_ptr<Clock> clock) {
    return std::make_shared<SystemAudioActivityMeter>(Passkey{}, std::move(makeStream), std::move(clock));
}

SystemAudioActivityMeter::SystemAudioActivityMeter(Passkey, AudioActivityStreamFactory makeStream,
                                                   std::shared_ptr<Clock> clock)
    : makeStream_(std::move(makeStream)),
      clock_(clock ? std::move(clock) : Clock::system()),
      worker_("com.kezo.quorlane.system-audio-meter"),
      activeWindow_(BluetoothAudioDelayConfiguration{}.meteredActiveWindow),
      rmsFloor_(BluetoothAudioDelayConfiguration{}.meteredRMSFloor) {}

SystemAudioActivityMeter::~SystemAudioActivityMeter() {
    std::lock_guard lock(lock_);
    generation_.invalidate();
    retire();
}

void SystemAudioActivityMeter::apply(const BluetoothAudioDelayConfiguration& configuration) {
    // NaN fails both comparisons, so the lower bound wins over it.
    const double window = std::min(
        !(configuration.meteredActiveWindow >= 0.05) ? 0.05 : configuration.meteredActiveWindow, 2.0);
    const double floor =
        std::min(!(configuration.meteredRMSFloor >= 0.000001) ? 0.000001 : configuration.meteredRMSFloor, 0.5);
    std::lock_guard lock(lock_);
    activeWindow_ = window;
    rmsFloor_ = floor;
    if (usesMeter(configuration.activityDetection)) {
        wantsRunning_ = true;
        // Repeated calls with the meter in use change just the thresholds while a stream exists or
        // is on its way. After a failure both conditions are clear again, so the next call
        // retries.
        if (!stream_ && !startPending_) {
            startPending_ = true;
            startStream(generation_.begin());
        }
        return;
    }
    wantsRunning_ = false;
    // Invalidating first means a start still in progress is refused by accept and stops its own
    // stream.
    generation_.invalidate();
    retire();
    startPending_ = false;
    running_ = false;
    lastSampleAt_.reset();
    lastAudibleAt_.reset();
    lastRMS_.reset();
    lastErrorDescription_.reset();
}

void SystemAudioActivityMeter::startStream(Generation generation) {
    std::weak_ptr<SystemAudioActivityMeter> weak = weak_from_this();
    auto factory = makeStream_;
    worker_.post([weak, generation, factory] {
        ThreadPool::BlockingRegion blocking;
        std::optional<std::string> failure;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->lock_);
            // Checked before taking the stored error, so an outdated start leaves it for the
            // current one.
            if (!self->generation_.accepts(generation)) return;
            failure = std::exchange(self->retirementError_, std::nullopt);
        } else {
            return;
        }
        if (failure) {
            if (auto self = weak.lock()) self->streamStopped(*failure, generation);
            return;
        }
        auto made = factory(
            [weak, generation](double rms) {
                // A rejected reading doesn't refresh the sample time either, so a stream
                // delivering nothing but these goes stale.
                if (!std::isfinite(rms) || rms < 0) return;
                if (auto self = weak.lock()) {
                    std::lock_guard lock(self->lock_);
                    self->observe(rms, generation);
                }
            },
            [weak, generation](std::string message) {
                if (auto self = weak.lock()) self->streamStopped(message, generation);
            });
        if (!made || !*made) {
            if (auto self = weak.lock()) self->streamStopped(made ? "no audio stream" : made.error(), generation);
            return;
        }
        std::shared_ptr<AudioActivityStream> stream = std::move(*made);
        bool accepted = false;
        auto self = weak.lock();
        if (self) {
            std::lock_guard lock(self->lock_);
            accepted = self->accept(stream, generation);
        }
        if (accepted) return;
        // Let go before it was accepted: stop it now; a failure makes the next start fail.
        if (auto stopped = stream->stop(); !stopped && self) {
            std::lock_guard lock(self->lock_);
            self->retirementError_ = stopped.error();
        }
    });
}

// Expects lock_ to be held. False leaves the stream with the caller, which must stop it.
bool SystemAudioActivityMeter::accept(const std::shared_ptr<AudioActivityStream>& stream, Generation generation) {
    if (!wantsRunning_ || !generation_.accepts(generation)) return false;
    startPending_ = false;
    stream_ = stream;
    running_ = true;
    lastErrorDescription_.reset();
    return true;
}

void SystemAudioActivityMeter::observe(double rms, Generation generation) {
    if (!wantsRunning_ || !generation_.accepts(generation)) return;
    const WallTime now = clock_->wallNow();
    lastSampleAt_ = now;
    lastRMS_ = rms;
    if (rms >= rmsFloor_) lastAudibleAt_ = now;
}

// Takes lock_ itself, so it must be called without it. wantsRunning_ stays set, which lets a later
// apply start again.
void SystemAudioActivityMeter::streamStopped(const std::string& message, Generation generation) {
    {
        std::lock_guard lock(lock_);
        if (!generation_.accepts(generation)) return;
        // A second error from the same stream is now ignored and can't replace the first message.
        generation_.invalidate();
        retire();
        startPending_ = false;
        running_ = false;
        lastSampleAt_.reset();
        lastAudibleAt_.reset();
        lastRMS_.reset();
        lastErrorDescription_ = message;
    }
    Log::category("stt.audio-meter").error("system-audio meter unavailable: {}", message);
}

// Expects lock_ to be held. The queued task owns the stream until its stop has returned.
void SystemAudioActivityMeter::retire() {
    auto stream = std::exchange(stream_, nullptr);
    if (!stream) return;
    std::weak_ptr<SystemAudioActivityMeter> weak = weak_from_this();
    worker_.post([weak, stream] {
        ThreadPool::BlockingRegion blocking;
        auto stopped = stream->stop();
        if (stopped) return;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->lock_);
            self->retirementError_ = stopped.error();
        }
    });
}

std::optional<bool> SystemAudioActivityMeter::isOutputRecentlyAudible(WallTime at) const {
    std::lock_guard lock(lock_);
    if (!running_ || !lastSampleAt_) return std::nullopt;
    const double age = secondsBetween(*lastSampleAt_, at);
    // No answer without a fresh reading. With a window of 0.5, a loud reading 0.8 seconds old
    // gives false, and one 1.2 seconds old gives no value.
    if (age < 0 || age > std::max(activeWindow_, 1.0)) return std::nullopt;
    // Readings arrive, but none has reached the floor yet.
    if (!lastAudibleAt_) return false;
    return secondsBetween(*lastAudibleAt_, at) <= activeWindow_;
}

SystemAudioActivitySnapshot SystemAudioActivityMeter::snapshot() const {
    std::lock_guard lock(lock_);
    SystemAudioActivitySnapshot out;
    out.wantsRunning = wantsRunning_;
    out.running = running_;
    out.lastSampleAt = lastSampleAt_;
    out.lastAudibleAt = lastAudibleAt_;
    out.lastRMS = lastRMS_;
    out.rmsFloor = rmsFloor_;
    out.activeWindow = activeWindow_;
    out.lastErrorDescription = lastErrorDescription_;
    return out;
}

void SystemAudioActivityMeter::flush() {
    worker_.sync([] {});
}

}  // namespace quorlane
