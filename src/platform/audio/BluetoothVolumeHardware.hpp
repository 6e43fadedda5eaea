#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorlane {

// An output device as the protection addresses it: the server's index and name, and the token
// of the physical device it belongs to (its card), which survives a profile switch.
struct ProtectedAudioOutput {
    std::uint32_t id = 0;
    std::string uid;
    std::optional<std::string> deviceToken;

    // Two outputs with the same identity are the same physical device: the device token when
    // there is one, else the name trimmed, lower-cased and without a trailing ":input" and then
    // ":output".
    std::string identity() const;

    bool operator==(const ProtectedAudioOutput& other) const { return id == other.id && uid == other.uid; }
};

// An output volume: the scalar (1 = the server's normal volume) and the same in decibels when
// the device can say.
struct OutputAttenuation {
    float scalar = 0;
    std::optional<float> decibels;

    bool operator==(const OutputAttenuation&) const = default;
};

// A running watch on an output; cancel() removes it and waits until no callback runs.
class OutputVolumeObservation {
public:
    virtual ~OutputVolumeObservation() = default;
    virtual void cancel() = 0;
};

// Output-volume access for the protection. Every call that takes an output first confirms that
// the index still carries the same name, and answers as for a missing device otherwise.
class BluetoothVolumeHardware {
public:
    virtual ~BluetoothVolumeHardware() = default;
    virtual bool bluetoothInputAndOutput() = 0;
    virtual bool defaultOutputIsBluetooth() = 0;
    virtual std::optional<ProtectedAudioOutput> defaultOutput() = 0;
    virtual std::optional<OutputAttenuation> attenuation(const ProtectedAudioOutput& output) = 0;
    virtual bool canWrite(const ProtectedAudioOutput& output) = 0;
    virtual std::optional<float> scalar(float decibels, const ProtectedAudioOutput& output) = 0;
    // Sets the volume keeping the channel balance; false when the output is no longer the
    // default output or the server refused.
    virtual bool write(float scalar, const ProtectedAudioOutput& output) = 0;
    // `changed` gets true after a route or format change, false after a volume change; it runs on
    // the hardware's own thread.
    [[nodiscard]]
    virtual std::expected<std::unique_ptr<OutputVolumeObservation>, std::string> observe(
        const ProtectedAudioOutput& output, std::function<void(bool routeChanged)> changed) = 0;
    // The largest scalar a volume may have (above 1 where the server allows boosting).
    virtual float maximumScalar() const { return 1; }
};

}  // namespace quorlane
