#include "platform/pulse/PulseAudioCapture.hpp"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/Log.hpp"
#include "platform/pulse/PulseContext.hpp"
#include "platform/pulse/PulseDevices.hpp"
#include "platform/pulse/PulseMicrophoneDriver.hpp"
#include "platform/pulse/PulseMonitorActivityStream.hpp"
#include "platform/pulse/PulseRouteObserver.hpp"
#include "platform/pulse/PulseVolumeHardware.hpp"

namespace quorlane::PulseAudioCapture {

std::shared_ptr<BluetoothOutputVolumeCoordinator> protectionCoordinator() {
    static const auto coordinator = BluetoothOutputVolumeCoordinator::make(std::make_shared<PulseVolumeHardware>());
    return coordinator;
}

std::shared_ptr<MicrophoneCaptureEngine> makeEngine() {
    MicrophoneCaptureEngine::Dependencies dependencies;
    dependencies.makeDriver = [](const std::optional<std::string>& uid) { return PulseMicrophoneDriver::open(uid); };
    dependencies.makeOutputProtection = [](const std::optional<std::string>& uid)
        -> std::expected<std::unique_ptr<CaptureOutputProtection>, std::string> {
        const auto source = PulseDevices::resolve(uid);
        if (!source) return std::unexpected(source.error());
        return protectionCoordinator()->begin(source->isBluetooth);
    };
    dependencies.observeRoute = [](std::uint32_t device, bool followsDefault, std::function<void()> onChange) {
        return PulseRouteObserver::make(device, followsDefault, std::move(onChange));
    };
    // A press is waiting: the next attempt is made now, not after the back-off, and a server that
    // came back during the back-off records the press. A refused connection answers in
    // milliseconds; a server that does not answer within the bound leaves it to the start.
    dependencies.soundServerAbsent = [] { return PulseContext::shared().absentWhenAsked(std::chrono::milliseconds(250)); };
    dependencies.awaitSoundServer = [](const std::optional<std::string>& uid, std::stop_token stop) {
        // As long as a start would wait for a connected server that does not answer, in steps
        // short enough that a quit ends the wait at once.
        constexpr std::chrono::milliseconds step{250};
        const auto deadline = std::chrono::steady_clock::now() + PulseDevices::Patience{}.total;
        auto& context = PulseContext::shared();
        if (context.mainloop() == nullptr) return;
        bool toldWaiting = false;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            if (!context.isReady()) {
                // Gone, not silent: the start says so at once.
                if (context.knownAbsent()) return;
                (void)context.connectNow(step);
                continue;
            }
            if (uid ? PulseDevices::sources(step).has_value() : PulseDevices::serverDefaults(step).has_value()) return;
            if (!std::exchange(toldWaiting, true))
                Log::audio().info("the sound server does not answer; the press waits for it off the dictation queue");
        }
    };
    return MicrophoneCaptureEngine::make(std::move(dependencies));
}

std::shared_ptr<SystemAudioActivityMeter> makeMeter() {
    return SystemAudioActivityMeter::make(
        [](std::function<void(double)> onSample, std::function<void(std::string)> onStop) {
            return PulseMonitorActivityStream::start(std::move(onSample), std::move(onStop));
        });
}

}  // namespace quorlane::PulseAudioCapture
