#pragma once

#include "platform/audio/BluetoothVolumeHardware.hpp"

namespace quorlane {

// The default sink's volume on the sound server: the loudest channel against the normal volume
// (above 1 up to the server's UI maximum), decibels where the sink has a decibel scale, writes
// that keep the channel balance. An output is identified by its sink index and name; its
// physical device by the Bluetooth address or card, so a profile switch keeps the identity.
class PulseVolumeHardware final : public BluetoothVolumeHardware {
public:
    bool bluetoothInputAndOutput() override;
    bool defaultOutputIsBluetooth() override;
    std::optional<ProtectedAudioOutput> defaultOutput() override;
    std::optional<OutputAttenuation> attenuation(const ProtectedAudioOutput& output) override;
    bool canWrite(const ProtectedAudioOutput& output) override;
    std::optional<float> scalar(float decibels, const ProtectedAudioOutput& output) override;
    bool write(float scalar, const ProtectedAudioOutput& output) override;
    [[nodiscard]]
    std::expected<std::unique_ptr<OutputVolumeObservation>, std::string> observe(
        const ProtectedAudioOutput& output, std::function<void(bool routeChanged)> changed) override;
    float maximumScalar() const override;
};

}  // namespace quorlane
