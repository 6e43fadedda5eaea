#pragma once

#include <memory>

#include "platform/audio/BluetoothOutputVolumeCoordinator.hpp"
#include "platform/audio/MicrophoneCaptureEngine.hpp"
#include "platform/audio/SystemAudioActivityMeter.hpp"

namespace quorlane {

// The audio services of the application on the sound server.
namespace PulseAudioCapture {

// The process's Bluetooth output-volume protection, created on first use.
std::shared_ptr<BluetoothOutputVolumeCoordinator> protectionCoordinator();
// A capture engine that records through PulseAudio, with route observation and the Bluetooth
// output-volume protection. The application makes exactly one.
std::shared_ptr<MicrophoneCaptureEngine> makeEngine();
// The system-audio meter over the default sink's monitor.
std::shared_ptr<SystemAudioActivityMeter> makeMeter();

}  // namespace PulseAudioCapture

}  // namespace quorlane
