#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dictation/AudioRouteMonitoring.hpp"

namespace quorlane {

// The audio route as last read, for callers that must not wait for the sound server (the
// settings' diagnostics refresh on the interface thread). Every read answers at once with what
// the last refresh found and asks for a new one; refreshes run one at a time on a thread of
// their own, so a slow or absent server costs that thread alone.
class CachedAudioRouteMonitor final : public AudioRouteMonitoring {
public:
    explicit CachedAudioRouteMonitor(std::shared_ptr<AudioRouteMonitoring> live);
    ~CachedAudioRouteMonitor() override;
    CachedAudioRouteMonitor(const CachedAudioRouteMonitor&) = delete;
    CachedAudioRouteMonitor& operator=(const CachedAudioRouteMonitor&) = delete;

    MicStartDelayPolicy::AudioState audioState(std::optional<bool> meteredOutputAudioIsActive) override;
    // The input fields as last read for this device; until it has been read, the device alone.
    MicStartDelayPolicy::AudioState selectingInput(const std::string& deviceUID,
                                                   const MicStartDelayPolicy::AudioState& state) override;

    // Refreshes finished so far.
    std::uint64_t refreshes() const;

private:
    void requestRefresh(std::unique_lock<std::mutex>& lock);
    void run(const std::stop_token& stop);

    std::shared_ptr<AudioRouteMonitoring> live_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    bool requested_ = false;
    std::uint64_t refreshes_ = 0;
    MicStartDelayPolicy::AudioState state_;
    std::optional<std::string> selectedUID_;          // the device asked about last
    std::optional<MicStartDelayPolicy::AudioState> selected_;  // its input fields, when read
    std::jthread worker_;  // last: stops before the fields it uses go
};

}  // namespace quorlane
