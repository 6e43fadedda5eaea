/*
 * Holds a Bluetooth output at its level during a capture, then restores that level and watches it
 * before letting go. begin() stores the present level as the session's baseline and hands out a
 * guard. The guard's signals and the hardware's change callbacks go through event() onto the
 * serial queue, where handle() passes them to reconcile(), which compares the level with a target
 * and rewrites it. After a stop, confirmRestoration() and the timed scheduleRestorationCheck()
 * decide when finish() drops the session. Events and timers carry a session id, so those of an
 * earlier session are ignored.
 */
#include "platform/audio/BluetoothOutputVolumeCoordinator.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "appmodel/SupportTelemetry.hpp"
#include "base/Clock.hpp"
#include "base/Log.hpp"

namespace quorlane {

namespace {

spdlog::logger& protectionLog() { return Log::category("stt.bluetooth-volume"); }

// Seconds of the steady clock: the code uses differences between readings, which a change of the
// wall clock cannot stretch or shorten.
double protectionUptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string_view BluetoothOutputVolumeCoordinator::description(ProtectionError error) {
    switch (error) {
    case ProtectionError::unavailable:
        return "Bluetooth output volume protection is unavailable; microphone start was cancelled.";
    case ProtectionError::busy:
        return "Bluetooth output volume protection is already owned by another capture.";
    }
    // Both errors return above. Reaching this point is undefined behaviour, so a new enumerator
    // needs its own case.
    std::unreachable();
}

std::shared_ptr<BluetoothOutputVolumeCoordinator> BluetoothOutputVolumeCoordinator::make(
    std::shared_ptr<BluetoothVolumeHardware> hardware, std::shared_ptr<Scheduler> scheduler,
    std::function<double()> now) {
    return std::make_shared<BluetoothOutputVolumeCoordinator>(Passkey{}, std::move(hardware), std::move(scheduler),
                                                              std::move(now));
}

// A null scheduler or an empty clock is replaced here, so the methods use both unchecked. The
// hardware has no default and must not be null.
BluetoothOutputVolumeCoordinator::BluetoothOutputVolumeCoordinator(Passkey,
                                                                   std::shared_ptr<BluetoothVolumeHardware> hardware,
                                                                   std::shared_ptr<Scheduler> scheduler,
                                                                   std::function<double()> now)
    : hardware_(std::move(hardware)),
      scheduler_(scheduler ? std::move(scheduler) : Scheduler::system()),
      now_(now ? std::move(now) : std::function<double()>(protectionUptime)),
      queue_("com.kezo.quorlane.stt.output-protection") {}

BluetoothOutputVolumeCoordinator::~BluetoothOutputVolumeCoordinator() {
    if (observation_) observation_->cancel();
}

// Keeps a missing, non-finite, negative or too large reading from becoming a baseline or a write.
// With a maximum of 1, both 0 and 1 pass and 1.2 does not.
bool BluetoothOutputVolumeCoordinator::usable(const std::optional<OutputAttenuation>& level) const {
    return level && std::isfinite(level->scalar) && level->scalar >= 0 && level->scalar <= hardware_->maximumScalar();
}

std::expected<std::unique_ptr<CaptureOutputProtection>, std::string> BluetoothOutputVolumeCoordinator::begin(
    std::optional<bool> inputIsBluetooth) {
    std::expected<std::unique_ptr<CaptureOutputProtection>, std::string> result;
    // The whole decision runs on the queue, so it cannot interleave with events of a session that
    // is still being restored.
    queue_.sync([&] {
        // When the caller does not know the input's kind, the hardware is asked about both ends.
        // Otherwise a Bluetooth input counts only together with a Bluetooth default output.
        const bool needed = !inputIsBluetooth ? hardware_->bluetoothInputAndOutput()
                                              : *inputIsBluetooth && hardware_->defaultOutputIsBluetooth();
        if (!needed) {
            // A null guard is a success: the capture may start and there is nothing to protect.
            result = nullptr;
            return;
        }
        const auto unavailable = [&] { result = std::unexpected(std::string(description(ProtectionError::unavailable))); };
        const auto output = hardware_->defaultOutput();
        if (!output || output->identity().empty()) return unavailable();
        const auto current = hardware_->attenuation(*output);
        if (!usable(current) || !hardware_->canWrite(*output)) return unavailable();
        // A stopping session may be replaced, since its capture is over and just the restoration
        // remains. In the other phases, draining included, a capture still owns the volume.
        if (session_ && session_->phase != Phase::stopping) {
            result = std::unexpected(std::string(description(ProtectionError::busy)));
            return;
        }
        // If the same device is still being restored, its present level need not be the user's, so
        // the old baseline is carried over. With a baseline of 0.6 and a reading of 0.4 the new
        // session still restores 0.6; on another device it takes that device's reading.
        const OutputAttenuation baseline =
            session_ && session_->output.identity() == output->identity() ? session_->baseline : *current;
        // Comes after the baseline was copied, because finish() clears the old session along with
        // its watch.
        finish();
        Session session;
        session.id = ++lastID_;
        session.output = *output;
        session.baseline = baseline;
        session.captureCeiling = baseline;
        // Arming counts as a route change, so a drop within the first 0.8 s is not taken for the
        // user's.
        session.lastRouteChange = now_();
        session_ = session;
        // The watch starts before the first reconcile, so a change right after that reading is
        // still reported.
        if (auto observed = observe(*output, session.id); !observed) {
            finish();
            result = std::unexpected(observed.error());
            return;
        }
        if (!reconcile(session.id, Event::checkpoint)) {
            finish();
            return unavailable();
        }
        protectionLog().info("armed Bluetooth output attenuation protection: restoreScalar={:f}", baseline.scalar);
        result = std::make_unique<BluetoothOutputVolumeGuard>(shared_from_this(), session.id);
    });
    return result;
}

// Posts and returns at once, as the hardware's thread and the capture must not be held up. An
// event still queued when the coordinator goes away is dropped, because it holds a weak pointer.
void BluetoothOutputVolumeCoordinator::event(Event event, SessionID id) {
    std::weak_ptr<BluetoothOutputVolumeCoordinator> weak = weak_from_this();
    queue_.post([weak, event, id] {
        if (auto self = weak.lock()) self->handle(event, id);
    });
}

void BluetoothOutputVolumeCoordinator::willStop(SessionID id) {
    queue_.sync([&] {
        // Once draining, a falling volume no longer lowers the ceiling, and the wait makes sure of
        // that before the driver stops. A late call must not take a session whose stop was handled
        // back to draining.
        if (session_ && session_->id == id && !session_->stopScheduled) session_->phase = Phase::draining;
    });
}

void BluetoothOutputVolumeCoordinator::flush() {
    queue_.sync([] {});
}

void BluetoothOutputVolumeCoordinator::handle(Event event, SessionID id) {
    if (!session_ || session_->id != id) return;
    switch (event) {
    case Event::stop:
        // The guard sends a stop from stop() and again from its destructor. Handling the second
        // would reset stoppedAt and start another chain of checks.
        if (session_->stopScheduled) return;
        session_->phase = Phase::stopping;
        session_->stopScheduled = true;
        SupportTelemetry::shared().setRestorationPending(true);
        session_->stoppedAt = now_();
        // The checks repeat every 0.1 s whatever the reconcile below returns, so a failed
        // restoring write is tried again until the window ends.
        after(restorationCheckInterval, [id](BluetoothOutputVolumeCoordinator& self) { self.scheduleRestorationCheck(id); });
        protectionLog().info("Bluetooth output restoration pending: scalar={:f}", session_->baseline.scalar);
        reconcile(id, Event::stop);
        return;
    case Event::live:
        // A late live event must not reopen a session that is already draining or stopping.
        if (session_->phase == Phase::starting) session_->phase = Phase::live;
        reconcile(id, event);
        return;
    default:
        reconcile(id, event);
        return;
    }
}

// Brings the output to the session's target and returns whether it got there. On false the session
// stays, and a later event or check tries again. Clearing restoredAt makes the confirmation start
// over.
bool BluetoothOutputVolumeCoordinator::reconcile(SessionID id, Event event) {
    if (!session_ || session_->id != id) return false;
    Session& session = *session_;
    const auto out = hardware_->defaultOutput();
    // Another device is the default now, or there is none. Its volume is left alone, and the
    // session waits for its own device to return.
    if (!out || out->identity() != session.output.identity()) {
        session.restoredAt.reset();
        return false;
    }
    bool routeChanged = event == Event::route;
    // Equality compares index and name, identity the physical device. The same device under a new
    // index or name, as after a profile switch, needs a new watch because the old one belongs to
    // the former output.
    if (!(*out == session.output)) {
        if (auto observed = observe(*out, id); !observed) {
            protectionLog().error("could not observe replacement Bluetooth output");
            return false;
        }
        session.output = *out;
        // The applied level belonged to the former output. Without one, a low reading here cannot
        // count as the user's change.
        session.lastApplied.reset();
        routeChanged = true;
    }
    if (routeChanged) {
        session.lastRouteChange = now_();
        session.restoredAt.reset();
    }

    const auto current = hardware_->attenuation(*out);
    if (!usable(current)) {
        session.restoredAt.reset();
        return false;
    }
    const bool stopping = session.phase == Phase::stopping;
    // During the capture the reference is the ceiling, which the user may have lowered; once
    // stopping it is the level from before the capture.
    const OutputAttenuation& reference = stopping ? session.baseline : session.captureCeiling;
    float target = reference.scalar;
    if (reference.decibels) {
        // The decibels are mapped to this output's own scale, and the result may lower the target
        // but not raise it. A reference of 0.6 mapped to 0.5 gives 0.5; mapped to 0.8 it stays
        // 0.6.
        const auto mapped = hardware_->scalar(*reference.decibels, *out);
        const bool mappedUsable = mapped && std::isfinite(*mapped);
        // Restoring waits until the decibels can be mapped, while a running capture falls back to
        // the plain scalar.
        if (stopping && !mappedUsable) {
            session.restoredAt.reset();
            return false;
        }
        if (mappedUsable) target = std::min(reference.scalar, std::clamp(*mapped, 0.0f, hardware_->maximumScalar()));
    }
    // If the mapping asks for less than the baseline, a quieter output is not turned up. With
    // baseline 0.6 and mapped 0.5, a present 0.3 stays 0.3 and a present 0.55 goes to 0.5.
    if (stopping && target < session.baseline.scalar - tolerance) target = std::min(target, current->scalar);

    // A drop counts as the user's when the session is live, the route has been quiet for 0.8 s and
    // the level differs from the one last applied. With a target of 0.6, a fall to 0.4 is kept,
    // while a rise to 0.8 is written back to 0.6.
    if (event == Event::volume && session.phase == Phase::live && now_() - session.lastRouteChange >= settleSeconds &&
        session.lastApplied && std::abs(current->scalar - *session.lastApplied) > tolerance &&
        current->scalar < target - tolerance) {
        // The user turned the volume down while recording: hold the lower level from now on.
        session.captureCeiling = *current;
        // The target now equals the reading, so the next test returns without a write. The
        // baseline is untouched and is still what the stop restores.
        target = current->scalar;
    }

    // Skipping the write within 0.001 also ends the circle in which a write raises a volume event
    // that leads back here.
    if (std::abs(current->scalar - target) <= tolerance) {
        session.lastApplied = target;
        confirmRestoration(id, target, current->scalar);
        return true;
    }
    if (!hardware_->write(target, *out)) {
        SupportTelemetry::shared().increment(SupportTelemetry::Counter::outputWriteFailures);
        session.restoredAt.reset();
        protectionLog().error("Bluetooth output attenuation write failed");
        return false;
    }
    session.lastApplied = target;
    protectionLog().info("preserved Bluetooth output attenuation: scalar={:f}", target);
    if (session.stopScheduled) {
        // A successful write is not taken as proof: the level is read again, and a missing reading
        // counts as not restored.
        const auto readback = hardware_->attenuation(*out);
        confirmRestoration(id, target, readback ? std::optional<float>(readback->scalar) : std::nullopt);
    }
    return true;
}

void BluetoothOutputVolumeCoordinator::confirmRestoration(SessionID id, float target, std::optional<float> readback) {
    if (!session_ || session_->id != id || !session_->stopScheduled) return;
    Session& session = *session_;
    const float baseline = session.baseline.scalar;
    // The target must match as well as the reading, since a target lowered by the decibel mapping
    // can agree with the reading and still miss the baseline.
    const bool restored =
        readback && std::abs(*readback - baseline) <= tolerance && std::abs(target - baseline) <= tolerance;
    if (!restored) {
        session.restoredAt.reset();
        return;
    }
    const double now = now_();
    if (!session.restoredAt) {
        // The first match starts the settling time. The checkpoint queued here looks again once it
        // has passed.
        session.restoredAt = now;
        after(settleSeconds, [id](BluetoothOutputVolumeCoordinator& self) { self.handle(Event::checkpoint, id); });
        return;
    }
    // With a first match at 10.0 s, a check at 10.5 s leaves the session open and one at 10.8 s or
    // later ends it, unless something cleared restoredAt in between.
    if (now - *session.restoredAt >= settleSeconds && now - session.lastRouteChange >= settleSeconds) {
        SupportTelemetry::shared().increment(SupportTelemetry::Counter::restored);
        if (session.stoppedAt) {
            // Measured up to the first match, without the settling time: stopped at 9.7 s and
            // matched at 10.0 s gives 300 ms.
            const double milliseconds = (*session.restoredAt - *session.stoppedAt) * 1000;
            SupportTelemetry::shared().record(SupportTelemetry::Metric::outputRestore, milliseconds);
            protectionLog().info("stt output restore ms={:f}", milliseconds);
        }
        protectionLog().info("Bluetooth output restoration confirmed: scalar={:f}", baseline);
        finish();
    }
}

void BluetoothOutputVolumeCoordinator::scheduleRestorationCheck(SessionID id) {
    if (!session_ || session_->id != id || !session_->stoppedAt) return;
    handle(Event::checkpoint, id);
    // The checkpoint may have confirmed the restoration and cleared the session, so it is looked
    // up again before use.
    if (!session_ || session_->id != id) return;
    if (now_() - *session_->stoppedAt < restorationWindow) {
        after(restorationCheckInterval, [id](BluetoothOutputVolumeCoordinator& self) { self.scheduleRestorationCheck(id); });
        return;
    }
    // Holding on longer would undo volume changes the user makes from now on.
    protectionLog().info("Bluetooth output restoration not confirmed within {:.0f} s; protection ended",
                         restorationWindow);
    finish();
}

std::expected<void, std::string> BluetoothOutputVolumeCoordinator::observe(const ProtectedAudioOutput& output,
                                                                         SessionID id) {
    // The old watch goes first, so two never report for one session. If the new one fails, none is
    // left.
    if (observation_) observation_->cancel();
    observation_.reset();
    std::weak_ptr<BluetoothOutputVolumeCoordinator> weak = weak_from_this();
    auto observed = hardware_->observe(output, [weak, id](bool routeChanged) {
        if (auto self = weak.lock()) self->event(routeChanged ? Event::route : Event::volume, id);
    });
    if (!observed) return std::unexpected(observed.error());
    observation_ = std::move(*observed);
    return {};
}

// Also works without a session, as begin() calls it before arming. Timers still pending find no
// session with their id and do nothing.
void BluetoothOutputVolumeCoordinator::finish() {
    SupportTelemetry::shared().setRestorationPending(false);
    if (observation_) observation_->cancel();
    observation_.reset();
    session_.reset();
}

// Runs the action on the queue after the delay, since the scheduler's own thread must not touch
// the session. Both hops hold weak pointers, so a pending timer does not keep the coordinator
// alive.
void BluetoothOutputVolumeCoordinator::after(double seconds, std::function<void(BluetoothOutputVolumeCoordinator&)> action) {
    std::weak_ptr<BluetoothOutputVolumeCoordinator> weak = weak_from_this();
    const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    scheduler_->schedule(delay, [weak, action = std::move(action)] {
        auto self = weak.lock();
        if (!self) return;
        self->queue_.post([weak, action] {
            if (auto owner = weak.lock()) action(*owner);
        });
    });
}

// Ends the session even if stop() was not called; after a stop() this second event is ignored.
BluetoothOutputVolumeGuard::~BluetoothOutputVolumeGuard() {
    owner_->event(BluetoothOutputVolumeCoordinator::Event::stop, id_);
}

void BluetoothOutputVolumeGuard::checkpoint() { owner_->event(BluetoothOutputVolumeCoordinator::Event::checkpoint, id_); }
void BluetoothOutputVolumeGuard::live() { owner_->event(BluetoothOutputVolumeCoordinator::Event::live, id_); }
// Unlike the other signals this one waits for the queue, so the phase has changed before the
// driver stops.
void BluetoothOutputVolumeGuard::willStop() { owner_->willStop(id_); }
void BluetoothOutputVolumeGuard::stop() { owner_->event(BluetoothOutputVolumeCoordinator::Event::stop, id_); }

}  // namespace quorlane
