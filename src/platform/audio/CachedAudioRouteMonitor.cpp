/*
 * Answers route queries from the values last read, while a worker thread does the slow reading. A
 * query sets requested_ and wakes the worker, which reads through live_ without the lock and
 * stores the result under it. Requests made before the worker picks them up merge into one
 * refresh.
 */
#include "platform/audio/CachedAudioRouteMonitor.hpp"

#include <utility>

#include "base/ThreadName.hpp"

namespace quorlane {

CachedAudioRouteMonitor::CachedAudioRouteMonitor(std::shared_ptr<AudioRouteMonitoring> live)
    : live_(std::move(live)), worker_([this](std::stop_token stop) { run(stop); }) {}

CachedAudioRouteMonitor::~CachedAudioRouteMonitor() {
    worker_.request_stop();
    wake_.notify_all();
}

// The unused parameter makes callers show that they hold the lock guarding requested_.
void CachedAudioRouteMonitor::requestRefresh(std::unique_lock<std::mutex>&) {
    requested_ = true;
    wake_.notify_all();
}

MicStartDelayPolicy::AudioState CachedAudioRouteMonitor::audioState(std::optional<bool> meteredOutputAudioIsActive) {
    std::unique_lock lock(mutex_);
    requestRefresh(lock);
    auto out = state_;
    out.meteredOutputAudioIsActive = meteredOutputAudioIsActive;
    return out;
}

MicStartDelayPolicy::AudioState CachedAudioRouteMonitor::selectingInput(const std::string& deviceUID,
                                                                        const MicStartDelayPolicy::AudioState& state) {
    std::unique_lock lock(mutex_);
    auto out = state;
    out.defaultInputIsBluetooth = false;
    out.defaultInputDeviceUID = deviceUID;
    out.defaultInputModelUID.reset();
    out.defaultInputDeviceName.reset();
    // Another device discards the cached fields, so one microphone's name is not reported for
    // another.
    if (selectedUID_ != deviceUID) {
        selectedUID_ = deviceUID;
        selected_.reset();
    } else if (selected_) {
        out.defaultInputIsBluetooth = selected_->defaultInputIsBluetooth;
        out.defaultInputModelUID = selected_->defaultInputModelUID;
        out.defaultInputDeviceName = selected_->defaultInputDeviceName;
    }
    requestRefresh(lock);
    return out;
}

std::uint64_t CachedAudioRouteMonitor::refreshes() const {
    std::lock_guard lock(mutex_);
    return refreshes_;
}

void CachedAudioRouteMonitor::run(const std::stop_token& stop) {
    setCurrentThreadName("q.routes");
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, stop, [this] { return requested_; });
        if (stop.stop_requested()) return;
        // Cleared before the read, so a request made during it causes another.
        requested_ = false;
        const auto uid = selectedUID_;
        // Queries must not wait for the sound server.
        lock.unlock();
        auto state = live_->audioState(std::nullopt);
        std::optional<MicStartDelayPolicy::AudioState> selected;
        if (uid) selected = live_->selectingInput(*uid, state);
        lock.lock();
        state_ = std::move(state);
        // If the selection changed during the read, the result belongs to the former device and is
        // dropped.
        if (uid && uid == selectedUID_) selected_ = std::move(selected);
        ++refreshes_;
    }
}

}  // namespace quorlane
