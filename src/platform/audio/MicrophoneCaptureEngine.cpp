/*
 * Runs one microphone capture at a time and collects its audio as mono. start() arms the output
 * protection, opens and starts the driver and sets up the health checks; the driver's thread hands
 * blocks to append(), which stores them and calls the handlers; teardown() and finishSession() end
 * the capture for stopAndFinalize() and cancel(). State shared between threads is kept under
 * lock_, while driver, protection and handlers are called outside it. phase_ goes from idle
 * through starting, capturing and stopping back to idle, and callbacks carry a session id so that
 * late ones do nothing.
 */
#include "platform/audio/MicrophoneCaptureEngine.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "appmodel/SupportTelemetry.hpp"
#include "base/Log.hpp"
#include "base/SerialQueue.hpp"
#include "dictation/FilteredAudioCanonicalizer.hpp"

namespace quorlane {

namespace {

spdlog::logger& captureLog() { return Log::category("stt.capture"); }

// An empty function becomes null, so a test of the pointer is enough. Shared ownership lets
// append() take a handler under the lock and call it afterwards, even if it is replaced meanwhile;
// a replaced handler may therefore run once more.
template <class Handler>
std::shared_ptr<const Handler> sharedHandler(Handler handler) {
    if (!handler) return nullptr;
    return std::make_shared<const Handler>(std::move(handler));
}

std::chrono::nanoseconds captureSeconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace

// The callbacks rely on weak_from_this(), which is empty unless a shared_ptr owns the engine.
std::shared_ptr<MicrophoneCaptureEngine> MicrophoneCaptureEngine::make(Dependencies dependencies) {
    return std::make_shared<MicrophoneCaptureEngine>(Passkey{}, std::move(dependencies));
}

MicrophoneCaptureEngine::MicrophoneCaptureEngine(Passkey, Dependencies dependencies)
    : dependencies_([&] {
          // The defaults are filled in before the member is initialised, so clock, scheduler and
          // health queue are used unchecked from then on.
          if (!dependencies.clock) dependencies.clock = Clock::system();
          if (!dependencies.scheduler) dependencies.scheduler = Scheduler::system();
          if (!dependencies.healthQueue) {
              auto queue = std::make_shared<SerialQueue>("com.kezo.quorlane.capture-health");
              dependencies.healthQueue = [queue](std::function<void()> work) { queue->post(std::move(work)); };
          }
          return std::move(dependencies);
      }()) {
    // 65536 is the largest frame count monoSamples() accepts, so neither buffer has to grow on the
    // audio thread.
    mono_.reserve(65536);
    chunk_.samples.reserve(65536);
}

MicrophoneCaptureEngine::~MicrophoneCaptureEngine() { teardown(false); }

double MicrophoneCaptureEngine::uptime() const {
    return std::chrono::duration<double>(dependencies_.clock->now().time_since_epoch()).count();
}

// Returns true with the capture running, or false with the reason in lastStartFailure(). The slow
// steps run without the lock, so a teardown() can come in between. It just marks the phase as
// stopping, and the two checks below find that and undo the start.
bool MicrophoneCaptureEngine::start(const std::optional<std::string>& inputDeviceUID) {
    SessionID id = 0;
    {
        std::unique_lock lock(lock_);
        // A capture that is still stopping counts as busy too, until finishSession() has set the
        // phase to idle. The running session's state is left alone.
        if (phase_ != Phase::idle) {
            lastStartFailure_ = CaptureStartFailure::busy;
            lock.unlock();
            captureLog().info("microphone busy: rejecting concurrent capture start");
            return false;
        }
        lastStartFailure_.reset();
        id = ++lastSessionID_;
        sessionID_ = id;
        phase_ = Phase::starting;
        firstBufferFired_ = false;
        samples_.clear();
        peakRMS_ = 0;
        rmsBufferCount_ = 0;
        // The largest float makes the first block's level the minimum.
        minRMS_ = std::numeric_limits<float>::max();
        captureStartedAt_ = dependencies_.clock->wallNow();
        captureStartedUptime_ = uptime();
        heartbeat_ = CaptureHeartbeat{captureStartedUptime_, std::nullopt};
        delivery_ = CaptureDeliveryAccount{};
        lastMissingSeconds_ = 0;
        interruptionReported_ = false;
        lastInterruption_.reset();
    }

    const double t0 = uptime();
    CaptureOutputProtection* protection = nullptr;
    // Armed before the driver opens the microphone, so the protection sees the output as it was
    // before the capture. If it is needed but cannot be had, the start fails.
    if (dependencies_.makeOutputProtection) {
        auto made = dependencies_.makeOutputProtection(inputDeviceUID);
        if (!made) {
            failStart(id, nullptr, made.error());
            return false;
        }
        // May be null when no protection is needed. The member takes ownership, and this pointer
        // stays for the later checkpoint.
        protection = made->get();
        std::lock_guard lock(lock_);
        outputProtection_ = std::move(*made);
    }
    const double t1 = uptime();

    auto made = dependencies_.makeDriver
                    ? dependencies_.makeDriver(inputDeviceUID)
                    : std::expected<std::unique_ptr<MicrophoneCaptureDriver>, std::string>(
                          std::unexpected(std::string("no microphone driver")));
    const double t2 = uptime();
    if (!made || !*made) {
        failStart(id, nullptr, made ? std::string("no microphone driver") : made.error());
        return false;
    }
    const CaptureAudioFormat format = (*made)->format();
    // The rate is divided by and sizes the reservation below, so zero, negative and non-finite
    // values are refused.
    if (!std::isfinite(format.sampleRate) || format.sampleRate <= 0 || format.channelCount <= 0) {
        failStart(id, std::move(*made), std::string("the microphone reported an invalid audio format"));
        return false;
    }
    MicrophoneCaptureDriver* driver = made->get();
    {
        std::unique_lock lock(lock_);
        // The start was called off while the driver was being opened. The driver is not stored
        // yet, so it is handed over, and the lock is released first because failStart() takes it.
        if (phase_ != Phase::starting || sessionID_ != id) {
            lock.unlock();
            failStart(id, std::move(*made), std::nullopt);
            return false;
        }
        // Stored before it is started, so failStart() finds it in the member. The rate must be set
        // by then as well, since append() compares each block with it.
        driver_ = std::move(*made);
        sampleRate_ = format.sampleRate;
        lastFormat_ = format;
        // Room for half a minute up front, so the audio thread rarely grows the take.
        samples_.reserve(static_cast<std::size_t>(format.sampleRate * 30));
    }

    std::weak_ptr<MicrophoneCaptureEngine> weak = weak_from_this();
    // A lost stream ends the capture at once, not when the heartbeat misses it two seconds on.
    driver->setLostHandler([weak, id, queue = dependencies_.healthQueue](const std::string& why) {
        // This runs on the driver's thread, which must not wait, so the report moves to the health
        // queue.
        queue([weak, id, why] {
            if (auto self = weak.lock()) {
                captureLog().warn("microphone stream lost: {}", why);
                self->reportInterruption(id, CaptureStartFailures::classify(why));
            }
        });
    });
    // Blocks may arrive on the audio thread before this call returns, so the set-up they depend on
    // comes first.
    auto started = driver->start([weak, id](const MicrophoneBuffer& buffer) {
        if (auto self = weak.lock()) self->append(buffer, id);
    });
    if (!started) {
        failStart(id, nullptr, started.error());
        return false;
    }
    // The pointer still holds: during the starting phase teardown() leaves the protection where it
    // is.
    if (protection != nullptr) protection->checkpoint();
    {
        std::unique_lock lock(lock_);
        // Second look, for a stop that came while the driver was starting. The driver is in its
        // member by now, so none is passed.
        if (phase_ != Phase::starting || sessionID_ != id) {
            lock.unlock();
            failStart(id, nullptr, std::nullopt);
            return false;
        }
        phase_ = Phase::capturing;
    }

    armHeartbeat(id);
    if (const auto device = driver->inputDeviceID(); device && dependencies_.observeRoute) {
        auto scheduler = dependencies_.scheduler;
        auto queue = dependencies_.healthQueue;
        // The report waits for the route to settle. By then the session may be over, in which case
        // its id makes the report do nothing.
        auto observer = dependencies_.observeRoute(*device, !inputDeviceUID.has_value(), [weak, id, scheduler, queue] {
            scheduler->schedule(captureSeconds(routeSettleDelay), [weak, id, queue] {
                queue([weak, id] {
                    if (auto self = weak.lock()) self->reportInterruption(id);
                });
            });
        });
        std::unique_lock lock(lock_);
        // The capture may have ended while the observer was being made, and nobody would then
        // release one stored here.
        if (isSession(id)) routeObserver_ = std::move(observer);
        else {
            // Releasing the observer waits for its running callback, which must not happen under
            // the lock.
            lock.unlock();
            observer.reset();
        }
    }
    const double t3 = uptime();
    // For times of 0, 0.05, 0.25 and 0.30 s the log shows protection 50, driver 200, start 50 and
    // total 300 ms.
    SupportTelemetry::shared().record(SupportTelemetry::Metric::protection, (t1 - t0) * 1000);
    SupportTelemetry::shared().record(SupportTelemetry::Metric::captureStart, (t3 - t0) * 1000);
    SupportTelemetry::shared().recordInputFormat(format.sampleRate, format.channelCount);
    captureLog().info("stt startup ms: protection={:f} driver={:f} start={:f} total={:f}", (t1 - t0) * 1000,
                      (t2 - t1) * 1000, (t3 - t2) * 1000, (t3 - t0) * 1000);
    captureLog().info("audio capture started");
    return true;
}

// Undoes a start at whatever step it stopped. With an error it counts as a capture failure;
// without one the start was called off, which is recorded as failed but not counted. A driver not
// yet stored comes as the argument, otherwise the member's is taken.
void MicrophoneCaptureEngine::failStart(SessionID session, std::unique_ptr<MicrophoneCaptureDriver> driver,
                                        const std::optional<std::string>& error) {
    if (error) {
        SupportTelemetry::shared().increment(SupportTelemetry::Counter::captureFailures);
        captureLog().error("microphone capture start failed: {}", *error);
    }
    std::unique_ptr<CaptureOutputProtection> protection;
    {
        std::lock_guard lock(lock_);
        lastStartFailure_ = error ? CaptureStartFailures::classify(*error) : CaptureStartFailure::failed;
        if (isSession(session)) {
            if (!driver) driver = std::move(driver_);
            driver_.reset();
            protection = std::move(outputProtection_);
        }
    }
    // The protection hears of the stop before the device closes and is released after the driver's
    // last callback, because append() may still be calling it through a plain pointer.
    if (protection) protection->willStop();
    if (driver) driver->stop();
    if (protection) protection->stop();
    protection.reset();
    // Comes last, since setting the phase to idle lets the next start() in.
    finishSession(session, false);
}

// Averages the channels of a block into `out`, one value per frame. It returns false for sizes out
// of range or when neither span holds enough samples; float is preferred if both do.
bool MicrophoneCaptureEngine::monoSamples(const MicrophoneBuffer& buffer, std::vector<float>& out) {
    const std::uint32_t frames = buffer.frameLength;
    const int channels = buffer.channelCount;
    if (frames < 1 || frames > 65536 || channels < 1 || channels > 64) return false;
    // 480 frames of two channels need 960 samples. A shorter span is not read, whatever
    // frameLength says.
    const std::size_t needed = static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels);
    out.resize(frames);
    if (buffer.floatSamples.size() >= needed) {
        const float* in = buffer.floatSamples.data();
        if (channels == 1) {
            for (std::uint32_t i = 0; i < frames; ++i) out[i] = in[i];
        } else {
            for (std::uint32_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) sum += in[static_cast<std::size_t>(i) * channels + c];
                // The mean rather than the sum keeps the result within the range of the channels:
                // 0.5 and -0.1 give 0.2.
                out[i] = sum / static_cast<float>(channels);
            }
        }
        return true;
    }
    if (buffer.int16Samples.size() >= needed) {
        const std::int16_t* in = buffer.int16Samples.data();
        // Dividing by 32767 makes the largest positive sample 1.0, and -32768 comes out just below
        // -1. A stereo frame of 32767 and 0 gives 0.5.
        for (std::uint32_t i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += static_cast<float>(in[static_cast<std::size_t>(i) * channels + c]) / 32767.0f;
            out[i] = sum / static_cast<float>(channels);
        }
        return true;
    }
    return false;
}

// Takes one block on the driver's audio thread. mono_ and chunk_ are used without the lock, which
// relies on blocks being delivered one after the other.
void MicrophoneCaptureEngine::append(const MicrophoneBuffer& buffer, SessionID session) {
    if (!std::isfinite(buffer.sampleRate) || buffer.sampleRate <= 0) return;
    if (!monoSamples(buffer, mono_)) return;
    double sumOfSquares = 0;
    for (const float sample : mono_) {
        // One non-finite sample drops the whole block before anything is stored, so it reaches
        // neither the take nor the levels.
        if (!std::isfinite(sample)) return;
        sumOfSquares += static_cast<double>(sample) * sample;
    }

    float rms = 0;
    bool first = false;
    double firstBufferMilliseconds = 0;
    bool logLevel = false;
    double rate = 0;
    std::shared_ptr<const LevelHandler> level;
    std::shared_ptr<const MeterHandler> meter;
    std::shared_ptr<const SampleHandler> sample;
    std::shared_ptr<const FirstBufferHandler> onFirst;
    std::shared_ptr<const HealthHandler> health;
    CaptureOutputProtection* protection = nullptr;
    {
        std::lock_guard lock(lock_);
        // The take is later converted with a single rate, so a block must match the opened one
        // within 0.5 Hz: at 48000, 48000.3 passes and 44100 is dropped.
        if (!isSession(session) || std::abs(buffer.sampleRate - sampleRate_) > 0.5) return;
        samples_.insert(samples_.end(), mono_.begin(), mono_.end());
        const double now = uptime();
        if (heartbeat_) heartbeat_->observe(now);
        delivery_.delivered(now, static_cast<double>(buffer.frameLength) / buffer.sampleRate);
        // Two samples of 0.3 and -0.3 give the root of 0.18 / 2, which is 0.3. The division is
        // defined because monoSamples() refuses blocks without frames.
        rms = static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(mono_.size())));
        if (rms > peakRMS_) peakRMS_ = rms;
        if (rms < minRMS_) minRMS_ = rms;
        ++rmsBufferCount_;
        ++levelLogCounter_;
        // One block in twelve is logged, to keep the log readable.
        logLevel = levelLogCounter_ % 12 == 0;
        // The pointers are copied under the lock and called after it is released, so a handler may
        // call the engine without blocking itself.
        level = levelHandler_;
        meter = meterHandler_;
        sample = sampleHandler_;
        rate = sampleRate_;
        // Setting the flag and reading the handler under one lock pairs with setOnFirstBuffer(),
        // so a handler installed at this moment is neither missed nor called twice.
        if (!firstBufferFired_) {
            firstBufferFired_ = true;
            first = true;
            onFirst = onFirstBuffer_;
            health = healthHandler_;
            protection = outputProtection_.get();
            firstBufferMilliseconds = (now - captureStartedUptime_) * 1000;
        }
    }

    std::weak_ptr<MicrophoneCaptureEngine> weak = weak_from_this();
    if (first) {
        const std::uint32_t frames = buffer.frameLength;
        // Telemetry and logging move to the health queue, to keep their cost off the audio thread.
        dependencies_.healthQueue([weak, firstBufferMilliseconds, frames, rate] {
            SupportTelemetry::shared().record(SupportTelemetry::Metric::firstBuffer, firstBufferMilliseconds);
            if (weak.lock())
                captureLog().info("stt first buffer ms={:f} frames={} rate={:f}", firstBufferMilliseconds, frames, rate);
        });
    }
    if (logLevel) dependencies_.healthQueue([rms] { captureLog().debug("stt capture rms={:.4f}", rms); });

    // The protection outlives this call: it is released only after the driver has stopped, and
    // the driver stops only after its last callback has returned.
    if (first) {
        if (protection != nullptr) protection->live();
        if (onFirst) (*onFirst)();
        if (health) (*health)(CaptureHealth::listening);
    }
    if (meter) (*meter)(rms);
    if (level) (*level)(rms);
    if (sample) {
        // Copying into the reused buffer saves an allocation for each block.
        chunk_.samples.assign(mono_.begin(), mono_.end());
        chunk_.sampleRate = rate;
        (*sample)(chunk_);
    }
}

void MicrophoneCaptureEngine::armHeartbeat(SessionID session) {
    std::weak_ptr<MicrophoneCaptureEngine> weak = weak_from_this();
    Cancellation token;
    auto scheduler = dependencies_.scheduler;
    auto queue = dependencies_.healthQueue;
    // Each tick re-arms the next one until the session's token is cancelled.
    auto tick = std::make_shared<std::function<void()>>();
    // A function holding a strong pointer to itself would never be freed. The strong one travels
    // in the scheduled closure instead.
    std::weak_ptr<std::function<void()>> weakTick = tick;
    // The scheduler holds the pending tick, so the tick holds the scheduler only weakly.
    std::weak_ptr<Scheduler> weakScheduler = scheduler;
    *tick = [weak, session, token, weakScheduler, queue, weakTick] {
        if (token.isCancelled()) return;
        queue([weak, session] {
            if (auto self = weak.lock()) self->checkHeartbeat(session);
        });
        auto next = weakTick.lock();
        if (auto live = weakScheduler.lock(); next && live)
            live->schedule(captureSeconds(heartbeatInterval), [next] { (*next)(); });
    };
    {
        std::lock_guard lock(lock_);
        // The session may have ended since start() released the lock. Its teardown could not
        // cancel a token that was not stored, so the chain is not begun.
        if (phase_ != Phase::capturing || sessionID_ != session) return;
        healthTimer_ = token;
    }
    // The chain keeps itself alive through the scheduled closures and dies with the token.
    scheduler->schedule(captureSeconds(heartbeatInterval), [tick] { (*tick)(); });
}

// Reports silence when blocks stay away longer than the budget, with a separate budget for the
// first block. interruptionReported_ is shared with reportInterruption(), so a session reports one
// interruption at the most.
void MicrophoneCaptureEngine::checkHeartbeat(SessionID session) {
    std::shared_ptr<const HealthHandler> handler;
    {
        std::lock_guard lock(lock_);
        if (phase_ != Phase::capturing || sessionID_ != session || interruptionReported_ || !heartbeat_) return;
        if (!heartbeat_->interrupted(uptime(), firstBufferBudget, heartbeatBudget)) return;
        interruptionReported_ = true;
        handler = healthHandler_;
    }
    if (handler) (*handler)(CaptureHealth::interrupted);
}

// Notes the cause and tells the health handler; the capture itself goes on until someone stops it.
// Outside the capturing phase the report is dropped.
void MicrophoneCaptureEngine::reportInterruption(SessionID session, std::optional<CaptureStartFailure> cause) {
    std::shared_ptr<const HealthHandler> handler;
    {
        std::lock_guard lock(lock_);
        if (phase_ != Phase::capturing || sessionID_ != session || interruptionReported_) return;
        interruptionReported_ = true;
        lastInterruption_ = cause;
        handler = healthHandler_;
    }
    if (handler) (*handler)(CaptureHealth::interrupted);
}

std::optional<MicrophoneCaptureEngine::SessionAudio> MicrophoneCaptureEngine::teardown(bool preservingAudio) {
    SessionID id = 0;
    std::unique_ptr<MicrophoneCaptureDriver> driver;
    std::unique_ptr<CaptureOutputProtection> protection;
    int gaps = 0;
    {
        std::lock_guard lock(lock_);
        switch (phase_) {
        case Phase::idle:
        // Another caller is already stopping, or there is nothing to stop. The second caller gets
        // no audio and does not wait for the first.
        case Phase::stopping:
            return std::nullopt;
        case Phase::starting:
            // start() still holds the pieces it is opening, so it is left to find this phase and
            // clean up itself.
            phase_ = Phase::stopping;
            return std::nullopt;
        case Phase::capturing:
            phase_ = Phase::stopping;
            id = sessionID_;
            delivery_.ended(uptime());
            lastMissingSeconds_ = delivery_.missingSeconds();
            gaps = delivery_.gaps();
            // Taking both out under the lock leaves a single caller to stop them.
            driver = std::move(driver_);
            protection = std::move(outputProtection_);
            break;
        }
    }
    const double t0 = uptime();
    // Same order as in failStart(): announce the stop, stop the driver, then let the protection
    // begin its restoration.
    if (protection) protection->willStop();
    if (driver) driver->stop();
    if (protection) protection->stop();
    const double stopMilliseconds = (uptime() - t0) * 1000;
    SupportTelemetry::shared().record(SupportTelemetry::Metric::captureStop, stopMilliseconds);
    captureLog().info("stt capture stop ms={:f}", stopMilliseconds);
    if (gaps > 0)
        captureLog().warn("the microphone's stream paused and went on: {:.2f}s of audio missing in {} gap(s)",
                          lastMissingSeconds(), gaps);
    // The driver has delivered its last block by now, so nothing is added to the take while it is
    // handed out.
    auto audio = finishSession(id, preservingAudio);
    driver.reset();
    protection.reset();
    return audio;
}

// Closes the session's books and returns the audio if asked to. Both a failed start and a regular
// stop end here, after the driver has stopped.
std::optional<MicrophoneCaptureEngine::SessionAudio> MicrophoneCaptureEngine::finishSession(SessionID session,
                                                                                           bool preservingAudio) {
    std::optional<SessionAudio> audio;
    Cancellation timer;
    std::unique_ptr<CaptureRouteObservation> observer;
    std::uint64_t buffers = 0;
    float peak = 0;
    float minimum = 0;
    double duration = 0;
    {
        std::lock_guard lock(lock_);
        if (!isSession(session)) return std::nullopt;
        if (preservingAudio) audio = SessionAudio{std::move(samples_), sampleRate_};
        // A vector that was moved from has an unspecified content, so it is emptied explicitly; a
        // take not wanted is dropped here too.
        samples_ = {};
        buffers = rmsBufferCount_;
        if (captureStartedAt_) duration = secondsBetween(*captureStartedAt_, dependencies_.clock->wallNow());
        peak = buffers > 0 ? peakRMS_ : 0;
        minimum = buffers > 0 ? minRMS_ : 0;
        // Going idle and taking out timer and observer happen under one lock, so a start() that
        // follows at once cannot lose its own to this cleanup.
        phase_ = Phase::idle;
        timer = std::exchange(healthTimer_, Cancellation());
        observer = std::move(routeObserver_);
        heartbeat_.reset();
    }
    timer.cancel();
    captureLog().info("stt capture summary: buffers={} peakRMS={:.4f} minRMS={:.4f} dur={:.2f}s", buffers, peak,
                      minimum, duration);
    // Waits for a running route callback, hence after the lock is released.
    observer.reset();
    return audio;
}

// Stops the capture and converts the take to the canonical rate.
std::optional<CapturedAudio> MicrophoneCaptureEngine::stopAndFinalize() {
    auto audio = teardown(true);
    // Nothing running, a start still under way and a take without samples all give no audio.
    if (!audio || audio->samples.empty()) return std::nullopt;
    // An estimate for the reservation: a take at twice the canonical rate needs about half as many
    // samples.
    const double expected = static_cast<double>(audio->samples.size()) * CapturedAudio::canonicalSampleRate /
                            audio->sampleRate;
    std::vector<float> out;
    out.reserve(expected > 0 ? static_cast<std::size_t>(std::lround(expected)) : 0);
    FilteredAudioCanonicalizer canonicalizer;
    canonicalizer.convert(audio->samples, audio->sampleRate, out);
    canonicalizer.finish(out);
    if (out.empty()) return std::nullopt;
    return CapturedAudio(std::move(out), CapturedAudio::canonicalSampleRate);
}

void MicrophoneCaptureEngine::cancel() { teardown(false); }

std::optional<CaptureAudioFormat> MicrophoneCaptureEngine::lastFormat() const {
    std::lock_guard lock(lock_);
    return lastFormat_;
}

std::optional<CaptureStartFailure> MicrophoneCaptureEngine::lastStartFailure() const {
    std::lock_guard lock(lock_);
    return lastStartFailure_;
}

// Stays empty after an interruption found by checkHeartbeat(), which knows no cause.
std::optional<CaptureStartFailure> MicrophoneCaptureEngine::lastInterruption() const {
    std::lock_guard lock(lock_);
    return lastInterruption_;
}

double MicrophoneCaptureEngine::lastMissingSeconds() const {
    std::lock_guard lock(lock_);
    return lastMissingSeconds_;
}

bool MicrophoneCaptureEngine::soundServerAbsent() {
    // Without this dependency the server counts as present.
    return dependencies_.soundServerAbsent && dependencies_.soundServerAbsent();
}

void MicrophoneCaptureEngine::awaitSoundServer(const std::optional<std::string>& inputDeviceUID, std::stop_token stop) {
    // Without this dependency the call returns at once.
    if (dependencies_.awaitSoundServer) dependencies_.awaitSoundServer(inputDeviceUID, std::move(stop));
}

void MicrophoneCaptureEngine::setLevelHandler(LevelHandler handler) {
    // The allocation happens before the lock is taken, so the audio thread does not wait for it.
    // The other setters do the same.
    auto shared = sharedHandler(std::move(handler));
    std::lock_guard lock(lock_);
    levelHandler_ = std::move(shared);
}

void MicrophoneCaptureEngine::setMeterHandler(MeterHandler handler) {
    auto shared = sharedHandler(std::move(handler));
    std::lock_guard lock(lock_);
    meterHandler_ = std::move(shared);
}

void MicrophoneCaptureEngine::setSampleHandler(SampleHandler handler) {
    auto shared = sharedHandler(std::move(handler));
    std::lock_guard lock(lock_);
    sampleHandler_ = std::move(shared);
}

void MicrophoneCaptureEngine::setOnFirstBuffer(FirstBufferHandler handler) {
    auto shared = sharedHandler(std::move(handler));
    bool callNow = false;
    {
        std::lock_guard lock(lock_);
        onFirstBuffer_ = shared;
        // The first block has already passed, so append() will not call this handler in this
        // session and it is called here instead. The phase is tested because the flag stays set
        // after a session ends.
        callNow = shared && phase_ != Phase::idle && firstBufferFired_;
    }
    if (callNow) (*shared)();
}

void MicrophoneCaptureEngine::setHealthHandler(HealthHandler handler) {
    auto shared = sharedHandler(std::move(handler));
    std::lock_guard lock(lock_);
    healthHandler_ = std::move(shared);
}

// Also true while starting and stopping, which is when start() would refuse as busy.
bool MicrophoneCaptureEngine::isCapturing() const {
    std::lock_guard lock(lock_);
    return phase_ != Phase::idle;
}

}  // namespace quorlane
